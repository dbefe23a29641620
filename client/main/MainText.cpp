/*
 * Fills patterns by plain string concatenation, trying the translated pattern first, then the
 * given one, and returning the given one unfilled when neither fits.
 */
#include "client/main/MainText.h"

#include "client/core/Translation.h"

namespace corvel::mainwnd {

bool FillPattern(const std::string& Pattern, const std::vector<std::string>& Args, std::string* Out) {
  std::string text;
  size_t used = 0;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] != '%') {
      text += Pattern[i];
      continue;
    }
    if (i + 1 >= Pattern.size()) return false;
    const char c = Pattern[++i];
    if (c == '%') {
      text += '%';
    } else if ((c == 's' || c == 'd') && used < Args.size()) {
      text += Args[used++];
    } else {
      return false;
    }
  }
  // Surplus arguments fail too: "%s" with two arguments ends with used at 1. Out is written only
  // after this check.
  if (used != Args.size()) return false;
  *Out = std::move(text);
  return true;
}

std::string FormatTranslated(const std::string& Pattern, const std::vector<std::string>& Args) {
  std::string out;
  if (FillPattern(TranslateText(Pattern), Args, &out) || FillPattern(Pattern, Args, &out)) return out;
  return Pattern;
}

}  // namespace corvel::mainwnd
