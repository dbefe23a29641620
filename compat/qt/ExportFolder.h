#pragma once
// Where the folder choosers and save dialogs of exports open: the folder of the last export of
// the same kind in this run (the records, the pictures, a log), else the user's documents folder,
// else the home folder. Never the working folder: a program started from its own tree would
// otherwise have a quick OK write there. Shared by the client and the libraries it loads (the
// XM dialog's log export), so that one process keeps one memory of its exports.
//
// GUI thread only.

#include <QFileDialog>
#include <QString>
#include <QWidget>

namespace compat {

// The folder an export of Kind starts in (an absolute path that exists).
QString ExportStartFolder(const QString& Kind);
// The folder the next export of Kind starts in; a folder that no longer exists is forgotten.
void RememberExportFolder(const QString& Kind, const QString& Folder);

// The folder chooser of an export of Kind, titled Title, started in ExportStartFolder (Kind). The
// chosen folder (remembered for the next export of its kind), or empty when cancelled.
QString AskExportFolder(QWidget* Owner, const QString& Title, const QString& Kind);
// Runs Dialog as the save dialog of an export of Kind: it starts in ExportStartFolder (Kind) with
// Proposal as the file name (none when empty). The chosen file, whose folder is remembered, or
// empty when cancelled.
QString AskExportFile(QFileDialog& Dialog, const QString& Proposal, const QString& Kind);

}  // namespace compat
