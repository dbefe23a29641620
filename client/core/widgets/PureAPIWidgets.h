#pragma once
// The widget routines of PureAPI.h: enabling a form's controls, the yes/no question box and the
// folder chooser. Main (GUI) thread.

#include <string>

class QWidget;

namespace corvel {

// For every direct child of the container: sets its enabled state; edit boxes (except those
// whose "Tag" property equals skip_tag), combo boxes and list boxes get a white field when
// enabled and the menu colour when disabled; group boxes and panels are handled the same way,
// recursively, with the skip tag 1000. Classes as ControlClassName (TranslationWidgets.h) names them.
void EnableChildControls(QWidget* container, bool enabled, int skip_tag);

// The yes/no question box with the caption "Confirmation" (translated), "no" as the default; owner may be null.
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
int AskYesNo(const std::string& question, QWidget* owner = nullptr);

// The folder chooser (folders only), rooted at root when one is given: the user cannot leave
// it. True and the chosen folder when one was chosen; false and an empty path otherwise.
bool SelectFolder(QWidget* owner, const std::string& title, const std::string& root, std::string& path);

}  // namespace corvel
