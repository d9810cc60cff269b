// The forms a decoder kernel may take on this processor, chosen at run time by each decoder from
// the forms the processor has (by measure, not always the widest). Every form gives the portable
// form's output and answer on every input; tests force each form in turn to hold them to that.
#pragma once

#include <cstdint>

enum class DecoderForm : uint8_t {
    fastest,  // the widest form the processor has (or the one forced)
    avx512,   // AVX-512 F and BW with BMI2 (byte-masked loads and stores)
    avx2,     // AVX2
    portable, // plain C++, any processor
};

// True when this processor (and this build) can run the form; fastest and portable always.
bool decoderFormAvailable(DecoderForm form);

// Test seam: every decoder with forms takes this one from now on, on any thread (fastest: each
// decoder's own choice by the processor again). A form the processor lacks is not taken: false,
// nothing changes.
bool forceDecoderForm(DecoderForm form);
// The form forced, fastest when none is.
DecoderForm forcedDecoderForm();

// The form's name, for test traces and benchmark labels.
const char* decoderFormName(DecoderForm form);
