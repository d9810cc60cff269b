#include "localized_texts.h"

#include "support/test_seams.h"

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

bool neverFail(void*, int32_t, uint64_t, int64_t*) { return false; }
void ignoreModuleEvent(void*, bool) {}

const char16_t* localizeHook(void*, const char* key) {
    if (hook())
        hook()(key);
    const auto found = texts().find(key);
    return found == texts().end() ? nullptr : found->second.c_str();
}

} // namespace

void setLocalizedText(const std::string& key, const std::u16string& text) { texts()[key] = text; }
void clearLocalizedTexts() {
    texts().clear();
    hook() = nullptr;
}
void onLocalize(std::function<void(const char*)> h) { hook() = std::move(h); }

} // namespace qvtest

// Exported so that the plug-in finds it at run time.
#if defined(_WIN32)
#define QUORVANE_TEST_EXPORT __declspec(dllexport)
#else
#define QUORVANE_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
QUORVANE_TEST_EXPORT QuorvaneTestSeams quorvaneTestSeams = {
    1, nullptr, qvtest::neverFail, qvtest::ignoreModuleEvent, qvtest::localizeHook};
}
