/*
 * Provides small GUI helpers: switching a container's controls on or off with matching field
 * colours, asking a yes/no question, and choosing folders or export files. The question box and
 * the folder chooser are built and run here, each in a modal loop that returns after the user
 * answers. The export routines only convert strings and pass the work to the compat layer.
 */
#include "client/core/widgets/PureAPIWidgets.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "compat/qt/ExportFolder.h"

namespace corvel {

void EnableChildControls(QWidget* container, bool enabled, int skip_tag) {
  if (!container) return;
  // The system's menu colour on the client's Windows forms.
  static const QColor kMenu(0xF0, 0xF0, 0xF0);
  // Direct children only: deeper controls are reached through the recursion for group boxes and
  // panels, not through other containers.
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->setEnabled(enabled);
    const std::string cls = ControlClassName(child);
    bool field = cls == "TCOMBOBOX" || cls == "TLISTBOX";
    if (cls == "TEDIT") {
      const QVariant tag = child->property("Tag");
      // An edit without the property counts as a field; without the isValid test its missing tag
      // would read as 0 and match a skip_tag of 0.
      field = !(tag.isValid() && tag.toInt() == skip_tag);
    }
    if (field) {
      QPalette p = child->palette();
      p.setColor(QPalette::Base, enabled ? QColor(Qt::white) : kMenu);
      child->setPalette(p);
    } else if (cls == "TGROUPBOX" || cls == "TPANEL") {
      EnableChildControls(child, enabled, 1000);
    }
  }
}

int AskYesNo(const std::string& question, QWidget* owner) {
  if (!owner) owner = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Question, QString::fromStdString(TranslateText("Confirmation")),
                  QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No, owner);
  box.setDefaultButton(QMessageBox::No);
  TranslateStandardButtons(&box);
  // Every answer but Yes counts as no.
  return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
}

bool SelectFolder(QWidget* owner, const std::string& title, const std::string& root, std::string& path) {
  // Cleared first, so each false return leaves it empty.
  path.clear();
  QFileDialog dialog(owner, QString::fromStdString(title));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // The rooted form needs our own dialog: the platform's cannot be held inside a folder.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!root.empty()) {
    const QString top = QDir(QString::fromStdString(root)).absolutePath();
    dialog.setDirectory(top);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&dialog, top](const QString& dir) {
      const QString abs = QDir(dir).absolutePath();
      // The added slash keeps siblings out: under the root /data/a, /data/a/x is accepted and
      // /data/ab is sent back to the root.
      if (abs != top && !abs.startsWith(top + "/")) dialog.setDirectory(top);
    });
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const QString chosen = QDir(dialog.selectedFiles().first()).absolutePath();
  if (!root.empty()) {
    const QString top = QDir(QString::fromStdString(root)).absolutePath();
    // Checked again on the final choice, because a path can also be typed into the dialog without
    // entering the folder.
    if (chosen != top && !chosen.startsWith(top + "/")) return false;
  }
  path = chosen.toStdString();
  return true;
}

std::string ExportFolder(const char* Kind) {
  return compat::ExportStartFolder(QString::fromUtf8(Kind)).toStdString();
}

// Runs the caller's own dialog, so filters and options are to be set on it beforehand.
std::string AskExportFile(QFileDialog& dialog, const std::string& proposed, const char* Kind) {
  return compat::AskExportFile(dialog, QString::fromStdString(proposed), QString::fromUtf8(Kind)).toStdString();
}

std::string AskExportFolder(QWidget* owner, const std::string& title, const char* Kind) {
  return compat::AskExportFolder(owner, QString::fromStdString(title), QString::fromUtf8(Kind)).toStdString();
}

}  // namespace corvel
