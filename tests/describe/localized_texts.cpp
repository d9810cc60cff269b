/*
 * Answers the plug-in's text lookups from a map the test fills. A static initializer puts
 * localizeHook into the seam plan; each lookup then reports its key to the optional observer and
 * returns the mapped text, or null when there is none.
 */
#include "localized_texts.h"

#include "tests/seams/seam_plan.h"

#include <map>

namespace qvtest {
namespace {

std::map<std::string, std::u16string>& texts() {
    static std::map<std::string, std::u16string> map;
    return map;
}

std::function<void(const char*)>& hook() {
    static std::function<void(const char*)> h;
    return h;
}

const char16_t* localizeHook(const char* key) {
    if (hook())
        hook()(key);
    const auto found = texts().find(key);
    // The pointer leads into the map's own string, so replacing or clearing that text ends its
    // life.
    return found == texts().end() ? nullptr : found->second.c_str();
}

// Installed before any test runs: the plug-in asks at every localized text.
[[maybe_unused]] const bool installed = [] {
    qvseams::plan().localize = &localizeHook;
    return true;
}();

} // namespace

void setLocalizedText(const std::string& key, const std::u16string& text) { texts()[key] = text; }
void clearLocalizedTexts() {
    texts().clear();
    hook() = nullptr;
}
void onLocalize(std::function<void(const char*)> h) { hook() = std::move(h); }

} // namespace qvtest
