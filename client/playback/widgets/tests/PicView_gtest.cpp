// The picture manager over a real picture index and real JPEG files, read back with the sqlite3
// shell; notices through the real Notivel library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>

#include "client/base/tests/SqliteShell.h"
#include "client/core/FileIndex.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/WaitForm.h"
#include "client/playback/widgets/unPicView.h"
#include "compat/qt/WidgetHandle.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::FindVisible;
using test::Until;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PicViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_file_ = (test::Home() / "piData2.idx").string();
    folder_ = test::Home() / "PDB" / "192.168.1.64";
    fs::create_directories(folder_);
  }
  void TearDown() override { BindNoticeLibrary(-1, nullptr); }

  // n pictures of one host taken over the last hour, each a JPEG of its own colour.
  void MakePictures(int n) {
    TImageIndex index(index_file_);
    const TDateTime now = compat::Now();
    for (int i = 0; i < n; ++i) {
      QImage image(160, 90, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 14) % 360, 200, 220));
      const fs::path file = folder_ / ("1" + std::to_string(10 + i) + "pic.JPG");
      ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPG"));
      TFileIndexData row;
      row.DT = now - (n - i) / 1440.0;
      row.LOGHOST = "192.168.1.64";
      row.SNO = static_cast<uint8_t>(i % 4);
      row.TYPE = 1;
      row.FILE = file.string();
      ASSERT_TRUE(index.InsertRow(row));
      files_.push_back(file);
    }
  }
  int Rows() { return std::stoi(test::RunSqliteShell(index_file_, "SELECT count(*) FROM Data;")); }

  std::string index_file_;
  fs::path folder_;
  std::vector<fs::path> files_;
};

TEST_F(PicViewTest, NoBalloonAtCreationALaterSearchShowsOne) {
  QWidget owner;
  owner.show();
  BindNoticeLibrary(0, compat::WidgetHandle(&owner));
  ASSERT_TRUE(NoticeLibraryBound());
  TfrmPicView view(nullptr, index_file_);
  view.show();
  QTest::qWait(200);
  EXPECT_EQ(FindVisible(nullptr, "CBalloonWnd", true), nullptr);
  view.Search(true);
  EXPECT_TRUE(Until([] { return FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));
}

// At every width the page takes (the main window's smallest gives it about 820): "Search files"
// is seen (the skin has no picture for it: its caption is drawn) and a click on it searches, every
// button is drawn without a key colour, and the counts' two lines are whole, beside the button or
// under the fields.
TEST_F(PicViewTest, TheSearchButtonAndTheCountsAreSeenWholeAtEveryWidth) {
  MakePictures(3);
  TfrmPicView view(nullptr, index_file_);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  for (int width : {1000, 820, 700}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    view.resize(width, 640);
    QApplication::processEvents();
    const QImage search = test::Drawn(view.btnSearchFile);
    EXPECT_GT(test::InkPixels(search, search.rect().adjusted(4, 4, -4, -4)), 20) << "Search files is drawn";
    for (QWidget* w : view.findChildren<QWidget*>()) {
      auto* b = dynamic_cast<TImgBtn*>(w);  // not a QObject class of its own: no qobject_cast
      if (!b || !b->isVisibleTo(&view)) continue;
      const QImage shot = test::Drawn(b);
      EXPECT_EQ(test::KeyColourPixels(shot), 0) << b->Caption().toStdString();
      EXPECT_GT(test::InkPixels(shot, shot.rect()), 0) << b->Caption().toStdString() << " is blank";
    }
    const QLabel* counts = view.lbFileCount;
    ASSERT_TRUE(counts->text().contains(QStringLiteral("3"))) << counts->text().toStdString();
    const QRect box = counts->geometry();
    EXPECT_TRUE(view.pnSearch->rect().contains(box)) << "within the search row";
    EXPECT_LE(view.pnSearch->mapTo(&view, box.bottomRight()).x(), width);
    EXPECT_FALSE(box.intersects(view.btnSearchFile->geometry()));
    const QFontMetrics fm(counts->font());
    const QStringList lines = counts->text().split(QRegularExpression(QStringLiteral("\\r?\\n")));
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), box.width()) << line.toStdString();
    EXPECT_LE(2 * fm.lineSpacing(), box.height());
    EXPECT_GE(view.lvImage->y(), view.pnSearch->geometry().bottom()) << "the list under the search row";
  }
  // A click on the drawn button searches.
  view.lbFileCount->clear();
  QTest::mouseClick(view.btnSearchFile, Qt::LeftButton, {}, view.btnSearchFile->rect().center());
  EXPECT_TRUE(view.lbFileCount->text().contains(QStringLiteral("3")));
}

TEST_F(PicViewTest, ListsPreviewsAndDeletesWithTheOverlayFromElevenRows) {
  MakePictures(25);
  TfrmPicView view(nullptr, index_file_);
  view.show();
  ASSERT_EQ(view.lvImage->topLevelItemCount(), 25);
  EXPECT_TRUE(view.lbFileCount->text().contains("25"));
  QTreeWidgetItem* first = view.lvImage->topLevelItem(0);
  EXPECT_EQ(first->text(kPicHost), "192.168.1.64");
  EXPECT_EQ(first->text(kPicChannel), "1");
  first->setSelected(true);
  EXPECT_TRUE(view.HasPicture());
  EXPECT_EQ(view.lbPicInfo->text(), "Image size  width:160,high:90");
  test::SaveShot(&view, "playback", "picture-manager.png");

  view.Confirm = [](const std::string&) { return true; };
  bool overlay_seen = false, overlay_missed = false;
  view.OnDeleteStep = [&] { (WaitForm() != nullptr ? overlay_seen : overlay_missed) = true; };
  // Ten ticked: no overlay.
  for (int i = 0; i < 10; ++i) view.lvImage->topLevelItem(i)->setCheckState(kPicNo, Qt::Checked);
  view.DeleteTicked();
  EXPECT_FALSE(overlay_seen);
  EXPECT_EQ(view.lvImage->topLevelItemCount(), 15);
  EXPECT_EQ(Rows(), 15);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(fs::exists(files_[i]));
  // Eleven ticked: the overlay stands through every step and goes afterwards.
  overlay_missed = false;
  for (int i = 0; i < 11; ++i) view.lvImage->topLevelItem(i)->setCheckState(kPicNo, Qt::Checked);
  view.DeleteTicked();
  EXPECT_TRUE(overlay_seen);
  EXPECT_FALSE(overlay_missed);
  EXPECT_EQ(WaitForm(), nullptr);
  EXPECT_EQ(view.lvImage->topLevelItemCount(), 4);
  EXPECT_EQ(Rows(), 4);
  for (int i = 10; i < 21; ++i) EXPECT_FALSE(fs::exists(files_[i]));
  EXPECT_TRUE(fs::exists(files_[21]));
}

TEST_F(PicViewTest, AMissingFileShowsNoPictureAndSaveCopiesTheTickedOne) {
  MakePictures(5);
  fs::remove(files_[1]);
  TfrmPicView view(nullptr, index_file_);
  view.show();
  ASSERT_EQ(view.lvImage->topLevelItemCount(), 5);
  view.lvImage->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(view.HasPicture());
  EXPECT_EQ(view.imgPreview->text(), "No Picture");
  EXPECT_TRUE(view.lbPicInfo->text().isEmpty());

  // Row 3 ticked while row 4 is selected: the ticked one is saved.
  view.lvImage->clearSelection();
  view.lvImage->topLevelItem(4)->setSelected(true);
  view.lvImage->topLevelItem(3)->setCheckState(kPicNo, Qt::Checked);
  const fs::path target = test::Home() / "saved.jpg";
  view.ChooseSaveFile = [&](const std::string&) { return target.string(); };
  view.SaveTicked();
  EXPECT_EQ(Bytes(target), Bytes(files_[3]));
}

}  // namespace
}  // namespace corvel
