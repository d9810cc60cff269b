#include "extra_samples.h"

namespace qvcli {

// The plug-in's directory reader does not tell the tool the extra samples yet: every file is
// taken as not associated, so the stored colour is written as it is.
bool hasAssociatedAlpha(const std::filesystem::path&) { return false; }

} // namespace qvcli
