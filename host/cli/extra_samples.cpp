#include "extra_samples.h"

#include "file_diagnosis.h"

namespace qvcli {

// The plug-in's own directory reader, as the tool runs it for refusals.
bool hasAssociatedAlpha(const std::filesystem::path& path) {
    return readDirectoryFacts(path).associatedAlpha();
}

} // namespace qvcli
