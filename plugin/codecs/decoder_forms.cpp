/*
 * Keeps one process-wide choice of decoder form. A request is checked against the processor before
 * it is stored, so a refused one leaves the earlier choice standing; fastest, the initial value,
 * means none is forced.
 */
#include "codecs/decoder_forms.h"

#include <atomic>

namespace {

// No other data is published through this value, so relaxed loads and stores are enough across
// threads.
std::atomic<uint8_t> forced{static_cast<uint8_t>(DecoderForm::fastest)};

} // namespace

bool decoderFormAvailable(DecoderForm form) {
    switch (form) {
    case DecoderForm::fastest:
    case DecoderForm::portable:
        return true;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    case DecoderForm::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("bmi2");
    case DecoderForm::avx2:
        return __builtin_cpu_supports("avx2");
#else
    case DecoderForm::avx512:
    case DecoderForm::avx2:
        return false;
#endif
    }
    // Reached only by a value outside the enumeration, which forceDecoderForm therefore refuses.
    return false;
}

DecoderForm forcedDecoderForm() {
    return static_cast<DecoderForm>(forced.load(std::memory_order_relaxed));
}

bool forceDecoderForm(DecoderForm form) {
    if (!decoderFormAvailable(form))
        return false;
    forced.store(static_cast<uint8_t>(form), std::memory_order_relaxed);
    return true;
}

const char* decoderFormName(DecoderForm form) {
    switch (form) {
    case DecoderForm::fastest:
        return "fastest";
    case DecoderForm::avx512:
        return "AVX-512";
    case DecoderForm::avx2:
        return "AVX2";
    case DecoderForm::portable:
        return "portable";
    }
    return "?";
}
