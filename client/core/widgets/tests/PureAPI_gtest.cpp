// The helper routines that work on widgets.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include <gtest/gtest.h>

#include "client/base/PureAPI.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

QColor FieldColour(QWidget* w) {
  return w->palette().color(QPalette::Active, QPalette::Base);
}

TEST(PureAPIWidgets, EnableChildControlsColoursFieldsAndRecursesIntoContainers) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* kept = new QLineEdit(&form);
  kept->setProperty("Tag", 7);
  auto* combo = new QComboBox(&form);
  auto* button = new QPushButton(&form);
  auto* group = new QGroupBox(&form);
  auto* inner = new QLineEdit(group);
  auto* inner_kept = new QLineEdit(group);
  inner_kept->setProperty("Tag", 1000);
  auto* list = new QListWidget(group);
  const QColor before = FieldColour(kept);

  EnableChildControls(&form, false, 7);
  for (QWidget* w : std::initializer_list<QWidget*>{edit, kept, combo, button, group}) EXPECT_FALSE(w->isEnabled());
  EXPECT_FALSE(inner->isEnabled());  // through its disabled group as well as its own flag
  EXPECT_EQ(FieldColour(edit), QColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(FieldColour(combo), QColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(FieldColour(kept), before);  // its tag is the skip tag
  EXPECT_EQ(FieldColour(inner), QColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(FieldColour(inner_kept), before);  // inside containers the skip tag is 1000
  EXPECT_EQ(FieldColour(list), QColor(0xF0, 0xF0, 0xF0));

  EnableChildControls(&form, true, 7);
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_TRUE(inner->isEnabled());
  EXPECT_EQ(FieldColour(edit), QColor(Qt::white));
  EXPECT_EQ(FieldColour(list), QColor(Qt::white));
}

TEST(PureAPIWidgets, AskYesNoDefaultsToNo) {
  int seen = 0;
  QString caption;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    box->defaultButton()->click();
  });
  seen = AskYesNo("Delete the device?");
  EXPECT_EQ(seen, IDNO);
  EXPECT_EQ(caption, "Confirmation");  // translated: the process speaks English
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(AskYesNo("Delete the device?"), IDYES);
}

TEST(PureAPIWidgets, SelectFolderStaysUnderItsRoot) {
  namespace fs = std::filesystem;
  const fs::path root = corvel::test::HomeDir() / "records";
  fs::create_directories(root / "day1");
  auto choose = [](const QString& folder, bool accept) {
    QTimer::singleShot(0, [folder, accept] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      dialog->setDirectory(folder);
      if (accept) {
        dialog->selectFile(folder);
        static_cast<QDialog*>(dialog)->accept();
      } else {
        dialog->reject();
      }
    });
  };
  std::string path;
  choose(QString::fromStdString((root / "day1").string()), true);
  EXPECT_TRUE(SelectFolder(nullptr, "Record folder", root.string(), path));
  EXPECT_EQ(path, (root / "day1").string());
  choose(QString::fromStdString(root.string()), false);
  EXPECT_FALSE(SelectFolder(nullptr, "Record folder", root.string(), path));
  EXPECT_TRUE(path.empty());
  // A folder above the root is never the answer.
  choose(QString::fromStdString(root.parent_path().string()), true);
  EXPECT_FALSE(SelectFolder(nullptr, "Record folder", root.string(), path));
  EXPECT_TRUE(path.empty());
}

// An export's dialog opens in the folder of the last export of its kind, else in the documents
// folder, else (without one) in the home folder; never in the working folder. A cancelled one
// leaves the folder the next opens in as it was; a saved one moves only its own kind's.
TEST(PureAPIWidgets, AnExportOpensWhereTheLastOfItsKindWasSavedElseInDocumentsElseHome) {
  namespace fs = std::filesystem;
  const fs::path home = corvel::test::HomeDir() / "bare-home";
  const fs::path work = corvel::test::HomeDir() / "work";
  fs::create_directories(home);
  fs::create_directories(work / "saved");
  const fs::path was_cwd = fs::current_path();
  fs::current_path(work);
  const std::string was = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // The folder and the file the next save dialog shows; it saves to save_to, or is cancelled.
  QString folder, file;
  const auto answer = [&](const QString& save_to) {
    QTimer::singleShot(0, [&, save_to] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      folder = dialog->directory().absolutePath();
      file = dialog->selectedFiles().value(0);
      if (save_to.isEmpty()) {
        dialog->reject();
      } else {
        dialog->selectFile(save_to);
        static_cast<QDialog*>(dialog)->accept();
      }
    });
  };
  for (int run = 0; run < 2; ++run) {
    answer({});
    QFileDialog dialog;
    EXPECT_EQ(AskExportFile(dialog, "users.csv", kExportUsers), "");
    EXPECT_EQ(folder.toStdString(), home.string()) << run;
    EXPECT_EQ(file.toStdString(), (home / "users.csv").string()) << run;
  }
  EXPECT_EQ(ExportFolder(kExportUsers), home.string());
  // A documents folder, once there is one; the users' export saved elsewhere is theirs alone.
  fs::create_directories(home / "Documents");
  answer(QString::fromStdString((work / "saved" / "users.csv").string()));
  {
    QFileDialog dialog;
    EXPECT_EQ(AskExportFile(dialog, "users.csv", kExportUsers), (work / "saved" / "users.csv").string());
  }
  EXPECT_EQ(folder.toStdString(), (home / "Documents").string());
  EXPECT_EQ(ExportFolder(kExportUsers), (work / "saved").string());
  EXPECT_EQ(ExportFolder(kExportLogs), (home / "Documents").string());
  // The folder chooser of an export the same way.
  answer({});
  EXPECT_EQ(AskExportFolder(nullptr, "Pictures", kExportPictures), "");
  EXPECT_EQ(folder.toStdString(), (home / "Documents").string());
  EXPECT_NE(folder.toStdString(), fs::current_path().string());
  fs::current_path(was_cwd);
  ::setenv("HOME", was.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace corvel
