#pragma once
// The main window's texts made from a translated pattern: the translation is data, so it is never
// handed to printf. Each "%s" or "%d" of the pattern takes the next argument as it stands ("%%"
// gives "%"); a translation whose placeholders do not match the argument count is not used, and
// the built-in pattern is filled instead.

#include <string>
#include <vector>

namespace corvel::mainwnd {

// Fills Pattern's placeholders in order; false (and *Out untouched) when their count is not
// Args.size() or the pattern holds another conversion.
bool FillPattern(const std::string& Pattern, const std::vector<std::string>& Args, std::string* Out);
// TranslateText(Pattern) filled with Args, or Pattern itself filled when the translation does not fit.
std::string FormatTranslated(const std::string& Pattern, const std::vector<std::string>& Args);

}  // namespace corvel::mainwnd
