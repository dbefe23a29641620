#pragma once
// Stavin's message boxes. Each also writes "<caption>: <text>" to standard error.
//
// With STAVIN_ANSWER set in the environment (yes or no) nothing is shown: a message box is taken
// as read, and a question gets that answer (anything else than "yes" is a no). It serves
// unattended runs and the tests; it grants nothing that the one who starts the program could not
// do through the trusted list.

#include <string>

namespace stavin {

enum class BoxIcon { kNone = 0, kWarning, kQuestion };

// A modal box with an OK button, on top of every window.
void StavinMessageBox(const std::string& caption, const std::string& text, BoxIcon icon = BoxIcon::kNone);
// A modal Yes/No question whose default is No; true for Yes.
bool StavinAsk(const std::string& caption, const std::string& text);

}  // namespace stavin
