#pragma once
// The widget routines of PureAPI.h: enabling a form's controls, the yes/no question box, the
// folder chooser and the save dialogs of exports. Main (GUI) thread.

#include <string>

class QFileDialog;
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

// The kinds of exports: each kind's folder chooser and save dialog opens in the folder of its own
// last export (compat/qt/ExportFolder.h).
inline constexpr const char* kExportRecords = "records";
inline constexpr const char* kExportPictures = "pictures";
inline constexpr const char* kExportLogs = "logs";
inline constexpr const char* kExportUsers = "users";
inline constexpr const char* kExportBackups = "backups";

// The folder an export of Kind opens in: the folder of the last export of its kind in this run,
// else the user's documents folder (the home folder when there is none). Never the working folder:
// started from its own tree, the program would have a quick Save write there.
std::string ExportFolder(const char* Kind);

// Runs a save dialog of an export of Kind: it opens in ExportFolder (Kind) with the proposed file
// name (none when empty) filled in. The chosen file, whose folder the next export of its kind
// opens in, or empty when the dialog was cancelled.
std::string AskExportFile(QFileDialog& dialog, const std::string& proposed, const char* Kind);

// The folder chooser of an export of Kind, opened in ExportFolder (Kind): the chosen folder, which
// the next export of its kind opens in, or empty when it was cancelled.
std::string AskExportFolder(QWidget* owner, const std::string& title, const char* Kind);

}  // namespace corvel
