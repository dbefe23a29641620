// The player page of the main window on what the window's own recorder wrote, against the
// simulated NVR: a manual recording from a cell and the alarm task's recording (its pre-recorded
// blocks first) are searched and their marks double clicked on the time bar, as an operator
// does: the window's picture changes frame to frame and the position line and the time move
// with it to the file's end. Leaving the page and coming back keeps the windows' cameras and
// zoom. Screenshots in build/test-output/main.

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>

#include "client/base/FileIndexCore.h"
#include "client/controls/PreviewFrame.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/playback/PlayTimeBar.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "compat/video_surface.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::test::Until;
using corvel::test::mainwindow::MainWindow;
using MainPlayback = MainWindow;

// The files of the video index's rows of the types, oldest first.
std::vector<std::string> FilesOfTypes(const std::string& types) {
  return corvel::test::SqliteLines(corvel::test::HomeDir() / "fiData2.idx",
                                   "SELECT FILE FROM Data WHERE TYPE IN (" + types + ") ORDER BY DT;");
}
// A finished recording: its name carries its length, no longer the planned one.
bool Finished(const std::vector<std::string>& files, const std::string& planned) {
  return !files.empty() && files.back().find(planned + ".MPG") == std::string::npos;
}

// A picture's pixels as one value, to tell two pictures apart.
size_t Digest(const compat::VideoPicturePtr& p) {
  if (!p || p->data[0] == nullptr) return 0;
  size_t h = 0;
  for (int y = 0; y < p->height; y += 7) {
    const uint8_t* row = p->data[0] + static_cast<ptrdiff_t>(y) * p->stride[0];
    for (int x = 0; x < p->width * 4; x += 13) h = h * 131 + row[x];
  }
  return h;
}

class PlayedFile {
 public:
  PlayedFile(corvel::TfrmLocalPlayer* page, int window) : page_(page), window_(window) {}
  // Double clicks the window's row of the time bar on the mark of its file `index`, then follows
  // the play to the file's end: how many distinct pictures the window showed, and where the
  // position line and the position went meanwhile.
  void PlayFromItsMark(size_t index) {
    const corvel::TRecordRow row = page_->Rows(window_).at(index);
    const auto span = corvel::timebar::RecordBarSpan(page_->dgFileTimeBar->Geometry, row.Start, row.Seconds);
    ASSERT_TRUE(span.Visible);
    const int x = (span.From + span.To - 1) / 2;
    const int y = (window_ + 1) * page_->dgFileTimeBar->RowHeight + page_->dgFileTimeBar->RowHeight / 2;
    compat::VideoSurfacePtr surface = compat::GetSurface(page_->Cell(window_)->GetVideoHandle());
    ASSERT_TRUE(surface);
    // A double click as the window system gives it: press, release, press, double click, release.
    const QPoint at(x, y);
    QTest::mouseClick(page_->dgFileTimeBar, Qt::LeftButton, {}, at);
    QTest::mousePress(page_->dgFileTimeBar, Qt::LeftButton, {}, at);
    QTest::mouseDClick(page_->dgFileTimeBar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(page_->dgFileTimeBar, Qt::LeftButton, {}, at);
    clicked_ = page_->Position();
    first_line_ = page_->dgFileTimeBar->LineX;
    EXPECT_GE(clicked_, row.Start - 1e-9) << "the click did not land in the file";
    EXPECT_LT(clicked_, row.Start + row.Seconds / 86400.0) << "the click did not land in the file";
    EXPECT_EQ(page_->PlayLook, 1);
    const corvel::TDateTime end = row.Start + (row.Seconds - 2) / 86400.0;
    uint64_t seen = surface->PresentedCount();
    size_t last = 0;
    Until(
        [&] {
          if (surface->PresentedCount() != seen) {
            seen = surface->PresentedCount();
            const size_t d = Digest(surface->Latest());
            if (d != last) ++pictures_;
            last = d;
          }
          last_position_ = std::max(last_position_, page_->Position());
          last_line_ = std::max(last_line_, page_->dgFileTimeBar->LineX);
          if (texts_.empty() || texts_.back() != page_->lbPos->text().toStdString())
            texts_.push_back(page_->lbPos->text().toStdString());
          return last_position_ >= end;
        },
        (row.Seconds + 20) * 1000);
    reached_end_ = last_position_ >= end;
  }
  int Pictures() const { return pictures_; }
  bool ReachedEnd() const { return reached_end_; }
  double MovedSeconds() const { return (last_position_ - clicked_) * 86400.0; }
  int LineMoved() const { return last_line_ - first_line_; }
  size_t Texts() const { return texts_.size(); }

 private:
  corvel::TfrmLocalPlayer* page_;
  int window_;
  corvel::TDateTime clicked_ = 0;
  corvel::TDateTime last_position_ = 0;
  int first_line_ = 0;
  int last_line_ = 0;
  int pictures_ = 0;
  bool reached_end_ = false;
  std::vector<std::string> texts_;
};

TEST_F(MainPlayback, AManualAndAnAlarmRecordingPlayFromTheirMarksToTheirEnds) {
  UseDiskD();
  // The alarm task of the demo: a motion alarm on camera 1 records it, for the alarm length (10 s).
  corvel::test::WriteFile(corvel::test::HomeDir() / "data/AlarmDef.xml",
                          "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Ver=\"1\">\n"
                          "  <_5E1D2C3B4A5948576655443322110099 HOST=\"" +
                              ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
                              "\" ALARMCH=\"0\">\n"
                              "    <A1><IN Type=\"1\" IsAnd=\"0\"/><OUT ShowWord=\"1\" RecordCam=\"1\"/></A1>\n"
                              "  </_5E1D2C3B4A5948576655443322110099>\n</Root>\n");
  corvel::test::WriteFile(corvel::test::HomeDir() / "data/RecordInfo.xml",
                          "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Param AlarmLen=\"10\"/></Root>\n");
  Make();
  WaitOnline();
  TNetDVRDataBase* r = Show(Camera(0));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(window_->HasDiskManager());
  ASSERT_TRUE(SawLog("stream open ch=1"));
  QTest::qWait(1500);
  window_->actCaptureFileExecute();
  ASSERT_TRUE(r->ManualRecording);
  QTest::qWait(12000);
  window_->actCaptureFileExecute();
  ASSERT_TRUE(Until([] { return Finished(FilesOfTypes("2"), "1800"); }, 20000)) << "no row of the manual recording";
  ASSERT_NE(sim_->Control("alarm dvr 3 1").find("ok"), std::string::npos);
  ASSERT_TRUE(Until([] { return Finished(FilesOfTypes("3, 4"), "1800"); }, 40000)) << "no row of the alarm's recording";

  window_->SwitchPage(nullptr, corvel::mainwnd::kPagePlayer);
  auto* page = dynamic_cast<corvel::TfrmLocalPlayer*>(window_->PageWindow());
  ASSERT_NE(page, nullptr);
  page->AddCameraFromTree(Camera(0));
  ASSERT_TRUE(Until([&] { return !page->Searching(); }));
  page->SearchPanel()->btnSearchFile->OnClick(page->SearchPanel()->btnSearchFile);
  ASSERT_TRUE(Until([&] { return !page->Searching() && page->Rows(0).size() >= 2; }));
  std::vector<corvel::TRecordRow> rows = page->Rows(0);
  auto manual = std::find_if(rows.begin(), rows.end(), [](const corvel::TRecordRow& row) { return row.Type == 2; });
  auto alarm = std::find_if(rows.begin(), rows.end(), [](const corvel::TRecordRow& row) { return row.Type >= 3; });
  ASSERT_NE(manual, rows.end());
  ASSERT_NE(alarm, rows.end());
  // The manual recording's mark on the whole day's bar, where a second is far less than a
  // pixel; then, with the bar zoomed to one hour (the zoom button twice, the clicked hour first),
  // the alarm's mark, where the seconds move the line too.
  for (auto it : {manual, alarm}) {
    SCOPED_TRACE("type " + std::to_string(it->Type) + ", " + std::to_string(it->Seconds) + " s");
    const bool zoomed = it == alarm;
    if (zoomed)
      for (int k = 0; k < 2; ++k) page->btnTimeZoom->OnClick(page->btnTimeZoom);
    PlayedFile played(page, 0);
    played.PlayFromItsMark(static_cast<size_t>(it - rows.begin()));
    corvel::test::SaveShot(window_.get(), "main", "playback-type-" + std::to_string(it->Type) + ".png");
    EXPECT_TRUE(played.ReachedEnd()) << "moved " << played.MovedSeconds() << " s";
    EXPECT_GE(played.Pictures(), it->Seconds * 25 / 4) << "the picture stood";
    if (zoomed) {
      // The line moves a pixel for every pixel's worth of seconds played.
      const auto& g = page->dgFileTimeBar->Geometry;
      const int pixels = static_cast<int>(played.MovedSeconds() * (g.ColWidth * 24 + 23) / 86400);
      EXPECT_GE(played.LineMoved(), std::max(pixels - 1, 1)) << "the position line stood";
    }
    EXPECT_GT(played.Texts(), static_cast<size_t>(it->Seconds / 4)) << "the time stood";
    if (!zoomed) {
      // On to the window's next file at its end: the alarm's, from its start.
      const std::string next = corvel::LocalFilePath(alarm->File).string();
      EXPECT_TRUE(Until([&] { return page->Players().GetPlayer(0)->Driver->FileName == next; }, 20000))
          << page->Players().GetPlayer(0)->Driver->FileName;
    }
  }
  // Stop, then Play with the cursor on that file: it plays again from there.
  page->btnStopClick();
  compat::VideoSurfacePtr surface = compat::GetSurface(page->Cell(0)->GetVideoHandle());
  const corvel::TDateTime cursor = page->Position();
  ASSERT_TRUE(alarm->Covers(cursor));
  page->btnPlayClick();
  EXPECT_EQ(page->PlayLook, 1);
  const uint64_t before = surface->PresentedCount();
  EXPECT_TRUE(Until([&] { return surface->PresentedCount() > before + 5; }, 10000)) << "Play showed nothing";

  // Away to the live view and back: the same windows with their camera, marks and zoom.
  const int zoom = page->ZoomLevel();
  const corvel::timebar::TGeometry bar = page->dgFileTimeBar->Geometry;
  const QString name = page->Cell(0)->CameraName();
  window_->SwitchPage(nullptr, corvel::mainwnd::kPagePreview);
  EXPECT_FALSE(page->Players().GetPlayer(0)->Driver->Opened) << "it plays on while away";
  window_->SwitchPage(nullptr, corvel::mainwnd::kPagePlayer);
  ASSERT_EQ(window_->PageWindow(), page);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->Plus(0).Host, ep_.address);
  EXPECT_EQ(page->Cell(0)->CameraName(), name);
  EXPECT_EQ(page->Rows(0).size(), rows.size());
  EXPECT_EQ(page->ZoomLevel(), zoom);
  EXPECT_EQ(page->dgFileTimeBar->Geometry.ColWidth, bar.ColWidth);
  EXPECT_EQ(page->dgFileTimeBar->Geometry.LeftCol, bar.LeftCol);
  ASSERT_NE(page->SearchPanel(), nullptr);
  EXPECT_TRUE(page->SearchPanel()->isVisible());
}

}  // namespace
