// The strip codecs' rows that the extended module adds to the standard ones (strip_codecs.h),
// built apart from the standard module (extended_sources.cmake).
#pragma once

#include "codecs/strip_codecs.h"

// The added rows, in the order the tool lists them after the standard ones.
StripCodecRows extendedStripCodecs();
