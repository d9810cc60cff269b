// Replaces localized texts in the plug-in for one test: the seam plan's localize hook answers
// from a key -> text map.
#pragma once

#include <functional>
#include <string>

namespace qvtest {

// The text the plug-in gets for key, until clearLocalizedTexts(). Other keys keep their
// built-in default text.
void setLocalizedText(const std::string& key, const std::u16string& text);
void clearLocalizedTexts();
// Called with each key the plug-in localizes, before it gets its text (null: none).
void onLocalize(std::function<void(const char* key)> hook);

} // namespace qvtest
