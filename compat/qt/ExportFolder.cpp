/*
 * Lets the user choose where an export goes, opening where the last one of the same Kind went.
 * Both Ask functions start from ExportStartFolder and call RememberExportFolder only after the
 * dialog is accepted, so cancelling changes nothing. The folders are held in memory and last as
 * long as the process.
 */
#include "compat/qt/ExportFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace compat {

namespace {

QHash<QString, QString>& LastFolders() {
  static QHash<QString, QString> folders;
  return folders;
}

}  // namespace

QString ExportStartFolder(const QString& Kind) {
  const QString last = LastFolders().value(Kind);
  // The folder may have been deleted since it was remembered, so it is checked on each call before
  // the documents and home folders are tried.
  if (!last.isEmpty() && QDir(last).exists()) return last;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QDir(documents).exists()) return QDir(documents).absolutePath();
  return QDir::homePath();
}

void RememberExportFolder(const QString& Kind, const QString& Folder) {
  if (Folder.isEmpty()) return;
  LastFolders().insert(Kind, QDir(Folder).absolutePath());
}

QString AskExportFolder(QWidget* Owner, const QString& Title, const QString& Kind) {
  QFileDialog dialog(Owner, Title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setDirectory(ExportStartFolder(Kind));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // Stored and returned in the same absolute form.
  const QString chosen = QDir(dialog.selectedFiles().first()).absolutePath();
  RememberExportFolder(Kind, chosen);
  return chosen;
}

QString AskExportFile(QFileDialog& Dialog, const QString& Proposal, const QString& Kind) {
  const QDir folder(ExportStartFolder(Kind));
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setDirectory(folder);
  Dialog.selectFile(Proposal.isEmpty() ? QString() : folder.filePath(Proposal));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
  const QString file = Dialog.selectedFiles().front();
  // Only the folder is remembered, not the file name.
  RememberExportFolder(Kind, QFileInfo(file).absolutePath());
  return file;
}

}  // namespace compat
