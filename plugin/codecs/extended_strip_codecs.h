// The strip codecs' rows that the extended module adds to the standard ones (strip_codecs.h):
// Deflate and CCITT Group 3 and 4, compiled into the extended floors only. Their row functions
// are declared here for the table (strip_codecs.cpp), which lists these rows after the standard
// ones.
#pragma once

#include "codecs/strip_codecs.h"

// The added rows, in the order the tool lists them after the standard ones.
inline namespace extendedbuild {
StripCodecRows extendedStripCodecs();
} // namespace extendedbuild

namespace extendedcodecs {
bool deflateStrip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
                  int64_t capacity, int32_t rows, int32_t width);
void deflateStart(StripStream& s, int64_t expected, int32_t rows, int32_t width);
void deflateFeed(StripStream& s, const StreamInput& input);
StreamStep deflateStep(StripStream& s, uint8_t* dst, int64_t dstLen);
int64_t deflateBound(int64_t rowBytes, int64_t rows, int64_t width);
int64_t deflateFill(int64_t fileBytes, int64_t rowBytes, int64_t strips);

bool group3Strip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target, int64_t capacity,
                 int32_t rows, int32_t width);
bool group4Strip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target, int64_t capacity,
                 int32_t rows, int32_t width);
void group3Start(StripStream& s, int64_t expected, int32_t rows, int32_t width);
void group4Start(StripStream& s, int64_t expected, int32_t rows, int32_t width);
void faxFeed(StripStream& s, const StreamInput& input);
StreamStep faxStep(StripStream& s, uint8_t* dst, int64_t dstLen);
int64_t faxBound(int64_t rowBytes, int64_t rows, int64_t width);
int64_t faxFill(int64_t fileBytes, int64_t rowBytes, int64_t strips);
} // namespace extendedcodecs
