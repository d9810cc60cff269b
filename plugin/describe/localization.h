// The plug-in's localization service: a key is "path=default text"; localize gives the text in
// the user's language as UTF-16 and toNarrowString turns it into UTF-8 for the host's fields.
// Both work in fixed buffers: they never allocate and never fail.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one localized text, in UTF-16 code units, terminating zero included. Every host
// field it goes into is far smaller; a longer text is cut before a whole character.
inline constexpr int32_t localizedTextCapacity = 512;

struct LocalizedText {
    char16_t units[localizedTextCapacity];
    int32_t length; // code units before the terminating zero
};

// The text for key (zero-terminated UTF-8): the part after the first '=' (the whole key when
// there is none). Invalid UTF-8 becomes U+FFFD.
LocalizedText localize(const char* key);

// Writes text[0..length) as UTF-8 into out[0..outSize) and a terminating zero after it (nothing
// at all when outSize is 0). A character that does not fit whole ends the text there. An
// unpaired surrogate becomes U+FFFD. *written receives the bytes before the zero. Returns true
// when the whole text was written.
bool toNarrowString(const char16_t* text, int32_t length, char* out, std::size_t outSize,
                    std::size_t* written);
