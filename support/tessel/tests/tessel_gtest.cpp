// The picker's exports, driven from inside their modal loop on a temporary folder tree, and the
// filter rules on their own. Pictures of the dialog go to build/test-output/tessel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "compat/library.h"
#include "compat/qt/WidgetHandle.h"
#include "support/tessel/Tessel.h"
#include "support/tessel/frmMain.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using SelectPathFileExFn = BOOL (*)(HWND, const char*, const char*, BOOL, char*, int32_t);
using SelectPathFileFn = BOOL (*)(HWND, const char*, const char*, BOOL, char*);
using GetPictureFileNameFn = BOOL (*)(HWND, const char*, char*);

// Polls the condition about every 5 ms. qWait keeps the event loop running meanwhile, so timers,
// the model's results and the dialog can move on. The condition is tested before the clock, so one
// that already holds passes at once.
bool Until(const std::function<bool()>& condition, int limit_ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > limit_ms) return false;
    QTest::qWait(5);
  }
  return true;
}

struct FilterCase {
  const char* filter;
  std::vector<QString> descriptions;
  std::vector<QString> patterns;
};

TEST(TesselFilter, ParsesPairsOfDescriptionAndPattern) {
  // The rows cover upper-casing, a non-ASCII description, a description left without a pattern,
  // one trailing bar and the empty filter.
  const FilterCase cases[] = {
      {"Pictures|*.BMP;*.JPG|All|*.*", {"Pictures", "All"}, {"*.BMP;*.JPG", "*.*"}},
      {"所有文件|*.*", {"所有文件"}, {"*.*"}},
      {"Pictures|*.bmp;*.jpg", {"Pictures"}, {"*.BMP;*.JPG"}},
      {"Odd|*.TXT|Last", {"Odd", "Last"}, {"*.TXT"}},
      {"Trailing|*.PNG|", {"Trailing"}, {"*.PNG"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    QStringList descriptions, patterns;
    tessel::ParseFilter(QString::fromUtf8(c.filter), &descriptions, &patterns);
    EXPECT_EQ(std::vector<QString>(descriptions.begin(), descriptions.end()), c.descriptions) << c.filter;
    EXPECT_EQ(std::vector<QString>(patterns.begin(), patterns.end()), c.patterns) << c.filter;
  }
}

TEST(TesselFilter, ShowsFilesByExtensionInsideThePattern) {
  // Index 0 is the picture pattern, 1 takes every file and 2 is text only. "e.jpeg" fails under 0
  // because ".JPEG" occurs nowhere in that text, though ".JPG" does.
  const QStringList patterns = {"*.BMP;*.JPG", "*.*", "*.TXT"};
  struct Case {
    const char* name;
    int selected;
    bool shown;
  } cases[] = {
      {"a.bmp", 0, true},    {"b.JPG", 0, true},   {"c.txt", 0, false}, {"noext", 0, false},
      {"noext", 1, true},    {"c.txt", 1, true},   {"c.txt", 2, true},  {"d.jp", 0, true},  // ".JP" occurs in the text
      {".hidden", 0, false}, {"e.jpeg", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tessel::FileMatches(c.name, patterns, c.selected), c.shown) << c.name << " under " << c.selected;
  // Without patterns even a file with no extension is shown.
  EXPECT_TRUE(tessel::FileMatches("noext", {}, 0));
}

// Loads the library by name and calls its exports on a folder tree written before every test.
// dest_ is filled with 'z', so a test can tell the bytes an export wrote from those it left alone.
class TesselTest : public testing::Test {
 protected:
  void SetUp() override {
    lib_ = compat::Library::Load("Tessel.dll");
    ASSERT_TRUE(lib_);
    ex_ = lib_->Entry<SelectPathFileExFn>("SelectPathFileEx");
    plain_ = lib_->Entry<SelectPathFileFn>("SelectPathFile");
    picture_ = lib_->Entry<GetPictureFileNameFn>("GetPictureFileName");
    ASSERT_TRUE(ex_ && plain_ && picture_);
    root_ = fs::canonical(corvel::test::HomeDir()) / "pick";
    fs::create_directories(root_ / "sub");
    // The two pictures differ in size, 64 by 32 and 40 by 30, so the preview test can tell which
    // one was loaded.
    QImage(64, 32, QImage::Format_RGB32).save(QString::fromStdString((root_ / "a.bmp").string()));
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    img.save(QString::fromStdString((root_ / "b.JPG").string()), "JPG");
    std::ofstream(root_ / "c.txt") << "text";
    std::ofstream(root_ / "noext") << "x";
    // The name passes the picture filter but the content cannot be decoded, which drives the
    // preview's error path.
    std::ofstream(root_ / "broken.jpg") << "not a picture";
    std::memset(dest_, 'z', sizeof dest_);
  }

  // Calls the export; the driver runs inside its modal loop once the dialog is up, and must end
  // it. Returns the export's result.
  BOOL Run(const std::function<BOOL()>& call, const std::function<void(QDialog*)>& driver) {
    bool driven = false;
    // Queued before the call and fired by the modal loop that the export starts, because call()
    // does not return until the dialog closes. The lambda refers to Run's locals, so the call has
    // to open such a loop.
    QTimer::singleShot(0, [&] {
      QDialog* dlg = nullptr;
      ASSERT_TRUE(Until([&] { return (dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr; }));
      driver(dlg);
      driven = true;
      // A failed ASSERT inside the driver returns only from the driver, so control still gets here
      // and the dialog is closed.
      if (dlg->isVisible()) dlg->reject();  // never leave the loop running
    });
    const BOOL result = call();
    // Catches a call that came back without its dialog, in which case the driver did not finish.
    EXPECT_TRUE(driven);
    return result;
  }

  // Retries for up to 3 seconds, because the form refuses a path until its model has it and the
  // filter lets it through. SelectPath is called by name through the meta-object, so a plain
  // QDialog pointer is enough.
  static bool Select(QDialog* dlg, const fs::path& path) {
    return Until([&] {
      bool ok = false;
      QMetaObject::invokeMethod(dlg, "SelectPath", Q_RETURN_ARG(bool, ok),
                                Q_ARG(QString, QString::fromStdString(path.string())));
      return ok;
    });
  }

  // Expects the tree to show these names under the folder (sorted, comma-separated). The model
  // reads the folder and applies a new filter on its own thread: the names are taken once they
  // match, or when a generous wait ends.
  static void ExpectShown(QDialog* dlg, const fs::path& folder, const std::string& expected) {
    EXPECT_TRUE(Select(dlg, folder));
    auto* tree = dlg->findChild<QTreeView*>("stvMain");
    // Persistent, because rows can move while the model loads and filters, and a plain index would
    // go stale.
    const QPersistentModelIndex index = tree->currentIndex();
    tree->expand(index);
    QAbstractItemModel* model = tree->model();
    if (model->canFetchMore(index)) model->fetchMore(index);
    auto shown = [&] {
      QStringList names;
      for (int r = 0; r < model->rowCount(index); ++r) names << model->index(r, 0, index).data().toString();
      // Sorting is by character code, which puts "b.JPG" before "broken.jpg"; the expected text
      // must follow the same order.
      names.sort();
      return names.join(',').toStdString();
    };
    Until([&] { return shown() == expected; }, 10000);
    // Compared once more after the wait, so a timeout reports the names that were really shown.
    EXPECT_EQ(shown(), expected);
  }

  // Finds the button by its object name rather than its caption, so it works in either language.
  static void Click(QDialog* dlg, const char* name) {
    QTest::mouseClick(dlg->findChild<QPushButton*>(name), Qt::LeftButton);
  }

  static void Save(QWidget* w, const char* name) {
    const QString path = QString::fromStdString((corvel::test::OutputDir("tessel") / name).string());
    EXPECT_TRUE(w->grab().save(path));
  }

  std::unique_ptr<compat::Library> lib_;
  SelectPathFileExFn ex_ = nullptr;
  SelectPathFileFn plain_ = nullptr;
  GetPictureFileNameFn picture_ = nullptr;
  fs::path root_;
  // Larger than the 260 bytes the length test allows for, so a write past that limit lands on a
  // 'z' that can be checked.
  char dest_[300];
};

TEST_F(TesselTest, ChoosingAFolderReturnsItsPath) {
  // The null filter must give the all-files entry, and a folder must be accepted as the answer,
  // not only a file.
  const BOOL ok = Run([&] { return picture_(nullptr, nullptr, dest_); },
                      [&](QDialog* dlg) {
                        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("文件选择"));
                        EXPECT_EQ(dlg->findChild<QComboBox*>("cmbFilter")->itemText(0), QString::fromUtf8("所有文件"));
                        EXPECT_EQ(dlg->size(), QSize(270, 400));                           // no preview
                        EXPECT_FALSE(dlg->findChild<QPushButton*>("btnOK")->isEnabled());  // nothing chosen
                        ASSERT_TRUE(Select(dlg, root_ / "sub"));
                        Click(dlg, "btnOK");
                      });
  EXPECT_TRUE(ok);
  EXPECT_STREQ(dest_, (root_ / "sub").c_str());
}

TEST_F(TesselTest, TextsCrossTheExportsInGb2312) {
  // Text is checked in both directions: the filter goes in as GB2312 bytes and must read as
  // Chinese in the combo box, and the folder's name must come back as GB2312. The expected value
  // is therefore joined from bytes, since the path's own text is UTF-8 and would differ.
  const fs::path chinese = root_ / "图片";  // "\xcd\xbc\xc6\xac" in GB2312
  fs::create_directories(chinese);
  const BOOL ok = Run([&] { return plain_(nullptr, "\xcb\xf9\xd3\xd0\xce\xc4\xbc\xfe|*.*", nullptr, FALSE, dest_); },
                      [&](QDialog* dlg) {
                        EXPECT_EQ(dlg->findChild<QComboBox*>("cmbFilter")->itemText(0), QString::fromUtf8("所有文件"));
                        ASSERT_TRUE(Select(dlg, chinese));
                        Click(dlg, "btnOK");
                      });
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(dest_), root_.string() + "/\xcd\xbc\xc6\xac");
}

TEST_F(TesselTest, CancelReturnsFalseAndLeavesDest) {
  const BOOL ok = Run([&] { return plain_(nullptr, "All|*.*", nullptr, FALSE, dest_); },
                      [&](QDialog* dlg) {
                        // A file is selected first, so FALSE must come from the cancel and not
                        // from an empty selection. The 'z' at the front shows that not even an
                        // empty string was written.
                        ASSERT_TRUE(Select(dlg, root_ / "a.bmp"));
                        Click(dlg, "btnCancel");
                      });
  EXPECT_FALSE(ok);
  EXPECT_EQ(dest_[0], 'z');
}

TEST_F(TesselTest, PathLongerThanTheBufferIsRefused) {
  // 259 bytes fit with the zero; 260 do not.
  fs::path deep = root_;
  while (deep.string().size() < 250) deep /= "d";
  // Each step adds "/d", so a shorter root ends at 250 or 251 bytes. The last name is padded from
  // that length: with base 250, the slash and 8 letters make 259, and 9 letters make 260.
  const size_t base = deep.string().size();
  const fs::path fits = deep.string() + "/" + std::string(259 - base - 1, 'f');
  const fs::path longer = deep.string() + "/" + std::string(260 - base - 1, 'g');
  fs::create_directories(fits);
  fs::create_directories(longer);
  ASSERT_EQ(fits.string().size(), 259u);
  ASSERT_EQ(longer.string().size(), 260u);

  BOOL ok = Run([&] { return ex_(nullptr, nullptr, nullptr, FALSE, dest_, 0); },
                [&](QDialog* dlg) {
                  ASSERT_TRUE(Select(dlg, fits));
                  Click(dlg, "btnOK");
                });
  EXPECT_TRUE(ok);
  EXPECT_STREQ(dest_, fits.c_str());
  EXPECT_EQ(dest_[260], 'z');  // nothing beyond the 260 bytes

  // Filled again because the first call overwrote the markers, and the refusal is checked through
  // dest_[0].
  std::memset(dest_, 'z', sizeof dest_);
  ok = Run([&] { return ex_(nullptr, nullptr, nullptr, FALSE, dest_, 0); },
           [&](QDialog* dlg) {
             ASSERT_TRUE(Select(dlg, longer));
             Click(dlg, "btnOK");
           });
  // OK was pressed, yet the result is FALSE: a path that does not fit is refused, not cut short.
  EXPECT_FALSE(ok);
  EXPECT_EQ(dest_[0], 'z');
}

TEST_F(TesselTest, FilterShowsFoldersAndMatchingFilesOnly) {
  Run([&] { return plain_(nullptr, "Pictures|*.BMP;*.JPG|All|*.*", nullptr, FALSE, dest_); },
      [&](QDialog* dlg) {
        auto* filter = dlg->findChild<QComboBox*>("cmbFilter");
        ASSERT_EQ(filter->count(), 2);
        EXPECT_EQ(filter->itemText(0), "Pictures");
        EXPECT_EQ(filter->itemText(1), "All");
        ExpectShown(dlg, root_, "a.bmp,b.JPG,broken.jpg,sub");
        Save(dlg, "picker-filter.png");
        // Changing the index runs the form's RebuildTree, so the same open dialog must now also
        // list c.txt and noext.
        filter->setCurrentIndex(1);
        ExpectShown(dlg, root_, "a.bmp,b.JPG,broken.jpg,c.txt,noext,sub");
        Click(dlg, "btnCancel");
      });
}

TEST_F(TesselTest, PreviewShowsThePictureAndItsSize) {
  // TRUE must open the form with its preview shown, and the final 0 must give the English texts
  // checked below.
  Run([&] { return ex_(nullptr, "Pictures|*.BMP;*.JPG", nullptr, TRUE, dest_, 0); },
      [&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "File selection");
        EXPECT_EQ(dlg->findChild<QPushButton*>("btnOK")->text(), "OK");
        EXPECT_EQ(dlg->findChild<QPushButton*>("btnCancel")->text(), "Cancel");
        EXPECT_EQ(dlg->findChild<QLabel*>("lbFileType")->text(), "File Type");
        EXPECT_EQ(dlg->findChild<QLabel*>("pn1Caption")->text(), "No File");
        EXPECT_EQ(dlg->width(), 688);
        EXPECT_EQ(dlg->findChild<QPushButton*>("btnAdv")->text(), "<<");
        auto* tree = dlg->findChild<QTreeView*>("stvMain");
        ASSERT_TRUE(Select(dlg, root_ / "a.bmp"));
        // Select makes the item current but sends no click, and only a click loads the preview, so
        // a real mouse click on the item's centre follows.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->currentIndex()).center());
        EXPECT_EQ(dlg->findChild<QLabel*>("pn2")->text(), "Picture width: 64, Hight: 32 pixel");
        ASSERT_TRUE(Select(dlg, root_ / "b.JPG"));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->currentIndex()).center());
        EXPECT_EQ(dlg->findChild<QLabel*>("pn2")->text(), "Picture width: 40, Hight: 30 pixel");
        Save(dlg, "picker-preview.png");

        // A file that is no picture: the loader's error is shown, the dialog stays.
        ASSERT_TRUE(Select(dlg, root_ / "broken.jpg"));
        // Armed before the click, because the message box runs its own modal loop inside
        // mouseClick, which returns only once the box is closed.
        QTimer::singleShot(50, [] {
          Until([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->currentIndex()).center());
        EXPECT_TRUE(dlg->isVisible());

        Click(dlg, "btnAdv");
        EXPECT_EQ(dlg->width(), 270);
        EXPECT_EQ(dlg->findChild<QPushButton*>("btnAdv")->text(), ">>");
        Click(dlg, "btnCancel");
      });
}

}  // namespace

namespace {

// A parent that names no live widget: every export answers FALSE at once, shows nothing and
// leaves Dest alone; a live widget's handle owns the dialog.
TEST_F(TesselTest, AParentThatIsNoLiveWidgetGivesFalseAndShowsNothing) {
  HWND freed = nullptr;
  {
    QWidget gone;
    // The handle is taken while the widget lives and used after the scope has destroyed it, so it
    // stands for a parent that was once valid.
    freed = compat::WidgetHandle(&gone);
  }
  // Should an export open its dialog after all, this ends it, so the test fails instead of hanging.
  int dialogs = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ++dialogs;
      dlg->reject();
    }
  });
  closer.start(50);
  for (uintptr_t v : {uintptr_t{1}, uintptr_t{7}, uintptr_t{12345}, reinterpret_cast<uintptr_t>(freed)}) {
    SCOPED_TRACE(v);
    const auto parent = reinterpret_cast<HWND>(v);
    EXPECT_FALSE(ex_(parent, nullptr, nullptr, TRUE, dest_, 0));
    EXPECT_FALSE(plain_(parent, nullptr, nullptr, FALSE, dest_));
    EXPECT_FALSE(picture_(parent, nullptr, dest_));
    EXPECT_EQ(dest_[0], 'z');
  }
  // Stopped before the second half, where a dialog is meant to open and the timer would reject it.
  closer.stop();
  EXPECT_EQ(dialogs, 0);

  QWidget owner;
  owner.show();
  QWidget* dialog_parent = nullptr;
  const BOOL ok = Run([&] { return picture_(compat::WidgetHandle(&owner), nullptr, dest_); },
                      [&](QDialog* dlg) {
                        // Read inside the driver, while the dialog is still open, and compared
                        // with the owner afterwards.
                        dialog_parent = dlg->parentWidget();
                        Click(dlg, "btnCancel");
                      });
  EXPECT_FALSE(ok);
  EXPECT_EQ(dialog_parent, &owner);
}

}  // namespace
