/*
 * Searches recordings for a set of windows, draws them as marks on a day bar and plays them from
 * the time clicked. A search thread per window hands its result to SearchDone, which fills rows_
 * for the bar and the channel's file list for the play order. Clicks and Play open players through
 * OpenWindowsAt, which works on threads while it pumps messages. seeking_ marks that span, and
 * what would disturb it is refused or deferred. positions_ holds each window's time. In file_mode_
 * files from disk play in window 0 with a progress bar.
 */
#include "client/playback/widgets/unLocalPlayer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/LogCore.h"
#include "client/core/SettingsFile.h"
#include "client/core/SnapshotName.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/GuiThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/playback/widgets/PlaybackUi.h"
#include "client/playback/widgets/unDownloadFile.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/sessions/DEVConst.h"
#include "client/sessions/hikRPCore.h"
#include "compat/paths.h"
#include "compat/qt/WidgetHandle.h"
#include "plugins/common/MakeCode.h"
#include "support/common/ComObjectAPI.h"

namespace corvel {

namespace {

namespace fs = std::filesystem;
using namespace playbackui;
using playercore::TPlayer;

// The steps of the progress bar for files from disk; its positions are scaled between this range
// and the file's seconds.
constexpr int kProcessMax = 400;
constexpr int kTitleRowHeight = 22;
// Counted from the last search result taken: for this long a camera dragged over a window is still
// refused.
constexpr int kDropAfterSearchMs = 3000;

// The time of day of a TDateTime, whose whole part counts days: 45000.75 gives 0.75, which is
// 18:00. With floor the result also stays between 0 and 1 for a negative value.
double Frac(double v) {
  return v - std::floor(v);
}

// The make whose player plays a local file of a window's make: the HX player for 6, 12 and 32.
uint8_t LocalPlayMake(uint8_t make) {
  return (make == makecode::kOnvif || make == makecode::kSev || make == makecode::kTutk) ? uint8_t{makecode::kHxv}
                                                                                         : make;
}

}  // namespace

// -------------------------------------------------------------------------------------------
// TTimeBarGrid

TTimeBarGrid::TTimeBarGrid(QWidget* parent) : QWidget(parent) {
  // Without tracking Qt sends move events only while a button is held, and the time tip would not
  // follow a free pointer.
  setMouseTracking(true);
}

// Column 0 holds the titles and columns 1 to 24 the hours 0 to 23. A column takes ColWidth pixels
// and one for its line: with Col0Width 60, ColWidth 40 and LeftCol 1, x = 101 is still column 1
// and x = 102 is column 2, since 41 / 41 = 1.
int TTimeBarGrid::ColumnAt(int x) const {
  if (x <= Geometry.Col0Width) return 0;
  return std::min(Geometry.LeftCol + (x - Geometry.Col0Width - 1) / (Geometry.ColWidth + 1), 24);
}

std::vector<std::pair<QRect, QString>> TTimeBarGrid::HourLabels() const {
  const timebar::TGeometry& g = Geometry;
  // Every hour's label where a column holds it; where it does not, every second, third, fourth,
  // sixth or twelfth hour's, each from its hour's line over the room of the hours it stands for,
  // so that no two run into each other.
  const int text = fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 4;
  // With a text 40 pixels wide and columns of 12, steps 1, 2 and 3 give 12, 25 and 38 pixels and
  // step 4 gives 51, so every fourth hour is labelled. When even twelve hours are too narrow, step
  // stays 12.
  int step = 1;
  for (int s : {1, 2, 3, 4, 6, 12}) {
    step = s;
    if (s * (g.ColWidth + 1) - 1 >= text) break;
  }
  std::vector<std::pair<QRect, QString>> labels;
  for (int c = g.LeftCol, x = g.Col0Width + 1; c <= 24 && x < width(); ++c, x += g.ColWidth + 1) {
    // Counted from hour 0 and not from the first visible column, so the labels keep to the same
    // hours when the bar is shifted: with step 3 they are 00:00, 03:00, 06:00 and so on.
    if ((c - 1) % step != 0) continue;
    // With a step above 1 the box is no wider than the text, which keeps the centred label beside
    // its own hour's line instead of in the middle of the hours it stands for.
    const int room = step == 1 ? g.ColWidth : std::min(step * (g.ColWidth + 1) - 1, text);
    const QRect box(x, 0, room, RowHeight);
    if (box.right() >= width()) continue;  // a label cut by the grid's edge is left out
    if (!labels.empty() && box.left() <= labels.back().first.right()) continue;
    labels.emplace_back(box, QString::asprintf("%.2d:00", c - 1));
  }
  return labels;
}

// The order of painting matters: the backgrounds, the lines and labels, the marks, then the title
// column again, and the red line last so that it lies over the marks.
void TTimeBarGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const timebar::TGeometry& g = Geometry;
  p.fillRect(rect(), ToQColor(BarColor));
  p.fillRect(QRect(0, 0, width(), RowHeight), ToQColor(TitleColor));
  p.setPen(Qt::gray);
  // Hour columns from the first visible one.
  for (int c = g.LeftCol, x = g.Col0Width + 1; c <= 24 && x < width(); ++c, x += g.ColWidth + 1)
    p.drawLine(x - 1, 0, x - 1, height());
  p.setPen(Qt::black);
  for (const auto& [box, text] : HourLabels()) p.drawText(box, Qt::AlignCenter, text);
  p.setPen(Qt::gray);
  // One line more than there are windows: the first is the lower edge of the title row, the others
  // close the windows' rows.
  for (int row = 0; row <= kPlayWindows; ++row) p.drawLine(0, (row + 1) * RowHeight, width(), (row + 1) * RowHeight);
  for (int w = 0; w < kPlayWindows; ++w) {
    const int top = (w + 1) * RowHeight;
    const std::vector<TRecordRow>* rows = RowsOf ? RowsOf(w) : nullptr;
    if (rows) {
      for (const TRecordRow& r : *rows) {
        // A recording outside the visible hours gives a span that is not Visible and is skipped.
        const timebar::TBarSpan span = timebar::RecordBarSpan(g, r.Start, r.Seconds);
        if (!span.Visible) continue;
        // Three pixels stay free above and below, so a mark does not cover the row lines; a row of
        // 22 pixels gets a mark 16 high.
        p.fillRect(QRect(span.From, top + 3, span.To - span.From, RowHeight - 6),
                   ToQColor(timebar::RecordColor(r.Type)));
      }
    }
  }
  // The titles over whatever a bar drew there.
  p.fillRect(QRect(0, 0, g.Col0Width, height()), ToQColor(TitleColor));
  p.setPen(Qt::black);
  p.drawText(QRect(0, 0, g.Col0Width, RowHeight), Qt::AlignCenter, QStringLiteral("#"));
  for (int w = 0; w < kPlayWindows; ++w)
    p.drawText(QRect(0, (w + 1) * RowHeight, g.Col0Width, RowHeight), Qt::AlignCenter,
               Q(T("Window") + std::to_string(w + 1)));
  // A LineX within the title column means there is no line to draw at this zoom and shift.
  if (LineX > g.Col0Width) {
    p.setPen(QPen(Qt::red, 1));
    p.drawLine(LineX, RowHeight, LineX, (kPlayWindows + 1) * RowHeight);
  }
}

void TTimeBarGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  // Row 0 is the title row, so window w is reported as row w + 1 and the receiver has to subtract
  // one.
  if (OnClickAt) OnClickAt(p.x(), p.y() / RowHeight, ColumnAt(p.x()));
}

void TTimeBarGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (OnHover) OnHover(p.x(), p.y());
}

void TTimeBarGrid::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch is 120 units; a smaller delta divides to 0 and is not reported.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0 && OnWheel) OnWheel(steps);
}

// -------------------------------------------------------------------------------------------
// TSearchThread

TSearchThread::TSearchThread(TfrmLocalPlayer* Owner, int Window, uint64_t Generation, TPlusData Camera, TDateTime Day,
                             int RecTypeItem, std::string IndexFile, TRPCBase* Driver)
    : owner_(Owner),
      form_(Owner),
      camera_(std::move(Camera)),
      day_(Day),
      rec_type_(RecTypeItem),
      index_file_(std::move(IndexFile)),
      driver_(Driver) {
  // The window and the generation travel with the result, so that SearchDone can tell a late
  // answer from the current one. Both must be in place before the thread starts on the last line.
  result_.Window = Window;
  result_.Generation = Generation;
  thread_ = std::thread([this] { Execute(); });
}

TSearchThread::~TSearchThread() {
  if (thread_.joinable()) thread_.join();
}

// Runs one of two searches: with a driver it asks the device, without one it reads the local
// index. Either way a result is posted, also after an error, so that the form's count of pending
// searches comes down again.
void TSearchThread::Execute() {
  try {
    if (driver_) {
      // The remote search: the driver is this thread's until it ends.
      if (driver_->LoggedIn) driver_->Logout();
      driver_->IPType = camera_.IPType;
      driver_->ConnectParam = 32;
      if (!driver_->Login(camera_.Host, camera_.User, camera_.Password, camera_.Port)) {
        result_.Error = "login " + camera_.Host;
      } else {
        const TDateTime day = compat::DateOf(day_);
        // The range ends 86399 seconds into the day, at 23:59:59, so the next day's midnight is
        // not part of it.
        const int n = driver_->FindFiles(camera_.Channel, rec_type_, day, day + 86399.0 / 86400.0);
        for (int i = 0; i < n; ++i) {
          TRecFileInfo info;
          driver_->GetRecFileInfo(i, &info);
          TRecordRow row;
          row.File = info.Name;
          row.Host = camera_.Host;
          row.Channel = camera_.Channel;
          row.Type = info.RecType;
          row.Start = info.StartTime;
          // Rounded and not cut: the difference of two day fractions can come out a hair under the
          // whole second, and 1799.9999 would lose one second of a half-hour recording.
          row.Seconds = static_cast<int>(std::lround((info.EndTime - info.StartTime) * 86400));
          result_.Rows.push_back(row);
          // Each recording gives a row for the bar and an entry for the play list, added in the
          // same order. The entry carries the login as well.
          playercore::TFileData f;
          f.File = info.Name;
          f.Host = camera_.Host;
          f.Port = camera_.Port;
          f.Channel = camera_.Channel;
          f.Make = camera_.SDKVendor;
          f.Start = info.StartTime;
          f.End = info.EndTime;
          f.User = camera_.User;
          f.Password = camera_.Password;
          f.DeviceFileName = info.FileName;
          result_.Files.push_back(std::move(f));
        }
        // A day without recordings is a success with empty lists, unlike a login that failed.
        result_.Ok = true;
      }
    } else {
      // The thread opens the index by its path and so has an object of its own; the form's index
      // objects stay with the UI thread.
      TFileIndex index(index_file_);
      result_.Ok =
          QueryDayRecords(index, camera_.Host, camera_.Channel, day_, rec_type_, &result_.Rows, &result_.Error);
    }
  } catch (const std::exception& e) {
    result_.Ok = false;
    result_.Error = e.what();
  }
  // The result goes to the UI thread; a form gone meanwhile drops it. The GUI dispatcher's queue
  // is a hand-over the race detector sees (Qt's own queue is not built with it).
  TfrmLocalPlayer* form = form_;
  PostToGui([form, owner = owner_, result = std::move(result_)]() mutable {
    if (owner) form->SearchDone(std::move(result));
  });
  // Comes last, so ReapSearches, which drops only threads with this flag, finds next to nothing
  // left to wait for in the join.
  done_.store(true);
}

// -------------------------------------------------------------------------------------------
// TOpenThread

TOpenThread::TOpenThread(Job job) : job_(std::move(job)) {
  // job_ belongs to this thread until done_ is true; the owner reads the result only after that.
  thread_ = std::thread([this] {
    try {
      TPlayer* player = job_.Player;
      TRPCBase& d = *player->Driver;
      switch (job_.What) {
        case Kind::kClose:
          d.CloseFile(true);
          break;
        case Kind::kRemote:
          d.CloseFile(true);
          job_.Ok = player->PlayByTime(job_.Channel, job_.Time);
          break;
        case Kind::kLocal:
          d.CloseFile(true);
          job_.Ok = player->OpenFile(job_.Path);
          if (job_.Ok) {
            d.Play();
            d.ThrowBFrames(job_.Quality);
            d.SetSound(true);
            d.SetVolume(static_cast<uint16_t>(job_.Volume));
            // A Hik port seeks only once its file index is built, and otherwise waits a whole
            // second first: wait for the index itself, as briefly as it takes (at most that second).
            if (auto* hik = dynamic_cast<THikRPC*>(&d)) {
              // Each round adds the nominal 2 ms of its sleep, so the wait ends after 500 rounds
              // at the latest, and at once when the index is ready.
              for (int waited = 0; !hik->IndexReady.load() && waited < 1000; waited += 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // What the file holds now, not what its name planned: a file still being written, or
            // cut short, ends before its mark does.
            job_.RealSeconds = d.GetTotalTime();
            std::error_code ec;
            // Kept as the size at the time of opening: when the file ends, PlayOnAsItGrows
            // compares it with the size then to see whether more was written.
            job_.Size = fs::file_size(d.FileName, ec);
            // A file that holds 240 seconds cannot be played from second 300: it is closed again
            // and reported as PastEnd, with RealSeconds left for the message. A length of 0 counts
            // as unknown, and the seek is tried.
            if (job_.RealSeconds > 0 && job_.SeekSeconds >= job_.RealSeconds) {
              job_.PastEnd = true;
              job_.Ok = false;
              d.Stop();
              d.CloseFile(true);
              break;
            }
            d.SeekSeconds(job_.SeekSeconds);
            DebugLog("pos: " + std::to_string(job_.SeekSeconds));
          }
          break;
      }
    } catch (const std::exception&) {
      // A failed open is an ordinary result here: OpenWindowsAt then shows the window as stopped.
      job_.Ok = false;
    }
    done_.store(true);
  });
}

TOpenThread::~TOpenThread() {
  if (thread_.joinable()) thread_.join();
}

// -------------------------------------------------------------------------------------------
// TfrmLocalPlayer

TfrmLocalPlayer::TfrmLocalPlayer(TDeviceManager* Devices, QWidget* parent, const std::string& IndexFolder)
    : QWidget(parent), devices_(Devices), index_folder_(IndexFolder) {
  // The dialogs are functions that can be replaced; their callers take an empty one as a cancelled
  // dialog.
  ChooseOpenFiles = [this] {
    std::vector<std::string> files;
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, QString(), QString(),
        QStringLiteral("Video Files (*.MPG *.AVI *.PES *.mpg *.avi *.pes);;PES Files (*.pes);;All Files (*)"));
    for (const QString& f : chosen) files.push_back(f.toStdString());
    return files;
  };
  ChooseSaveFile = [this](const std::string& proposed) {
    QFileDialog dialog(this, QString(), QString(), QStringLiteral("Video Files (*.mpg *.avi)"));
    return AskExportFile(dialog, proposed, kExportRecords);
  };
  ChooseMake = [this](const std::vector<std::pair<std::string, int>>& makes) {
    TfrmSelFileType chooser(this);
    chooser.SetMakes(makes);
    // -1 can stand for a cancelled dialog because make codes start at 0.
    return chooser.exec() == QDialog::Accepted ? chooser.SelectedMake() : -1;
  };
  Confirm = [](const std::string& text) { return AskConfirmation(text, 0, 2) == kConfirmYes; };
  Prompt = [](const std::string& text) { ShowPrompt(text, 3); };
  TellOverWindow = [this](int window, const std::string& text) {
    ShowMessageBar(Cell(window)->GetVideoHandle(), text, nullptr, 5000);
  };

  // An empty folder argument means the user's data folder. StartSearch resolves the folder by the
  // same rule for the search threads, and the two have to agree.
  const fs::path folder = index_folder_.empty() ? compat::DataHome() : fs::path(index_folder_);
  video_index_ = std::make_unique<TFileIndex>((folder / HomeName(THomeFile::VideoIndex)).string());
  alarm_index_ = std::make_unique<TFileIndex>((folder / HomeName(THomeFile::AlarmIndex)).string());
  players_ = std::make_unique<playercore::TPlayerMgr>(kPlayWindows);
  for (int i = 0; i < kPlayWindows; ++i) {
    playercore::TPlayChannel* channel = players_->Channels.AddChannel();
    // Window i's channel starts with the number 100 + i; SearchDone puts the camera's own number
    // there.
    channel->ChannelNo = i + 100;
  }
  // The cells must exist before BindPlayer gives their video handles to the players, and ClearAll
  // at the end works on both.
  BuildForm();
  for (int i = 0; i < kPlayWindows; ++i) BindPlayer(i);
  current_window_ = 0;
  LocalizeControl(this);
  ClearAll(true);
}

TfrmLocalPlayer::~TfrmLocalPlayer() {
  // The searches are joined before StopAll below, because a search on a device works with the
  // driver of one of these players.
  closing_.store(true);
  tmrPerSecond->stop();
  searches_.clear();  // joins; their queued results are dropped with this form
  if (download_) {
    // Deleting the window here joins its worker now, and not later when QWidget's destructor
    // removes the child widgets.
    download_->SetClosing(true);
    delete download_;
    download_ = nullptr;
  }
  players_->StopAll();
}

HWND TfrmLocalPlayer::Handle() {
  if (!hwnd_) {
    hwnd_ =
        compat::WidgetHandle(this, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  }
  return hwnd_;
}

// The message names the player's port and not a window; FileEnd looks up who owns the port when
// the message is handled, as a player may have been swapped since it was posted.
LRESULT TfrmLocalPlayer::WindowProc(UINT msg, WPARAM wparam, LPARAM) {
  if (msg == WM_PLAY_FILE_END) FileEnd(static_cast<int32_t>(wparam));
  return 0;
}

void TfrmLocalPlayer::BuildForm() {
  TUIData* ui = UIData();
  resize(1100, 720);
  frame_ = new TPreviewFrame(this);
  if (ReadSettingBool("VideoBack", true))
    frame_->SetPicFile(Q(FindImageFile(compat::ProgramDir().string() + "/VideoBack")));
  frame_->SetChannelCount(kPlayWindows);
  frame_->SetKeyColor(657930);
  int split = ReadSettingInt("PlaySplit", -1);
  // A missing setting reads as -1 and lands here too, as does a stored value that is not one of
  // the three layouts.
  if (split != 1 && split != 2 && split != 4) split = 4;
  frame_->SetSplitter(split);
  for (int i = 0; i < kPlayWindows; ++i) {
    TChannel* cell = frame_->GetChannel(i);
    cell->SetBarVisible(true);
    cell->SelectedColor = clRed;
    cell->SetPreviewing(false);
    cell->SetButtonVisibled(0);
    // The bar in the skin's colour, as the live cells' are: the camera's name in the skin's font
    // colour is read on it.
    if (ui) {
      cell->SetBarColor(ui->PreviewBarColor);
      cell->SetCameraColor(ui->PreviewFontColor);
    }
    // Accepts only items dragged from a tree. While a search is pending a drop is refused, since
    // it would close the window's player and start a search on top of the one running.
    cell->OnWndDragOver = [this](QObject*, QObject* source, int, int, TDragState, bool& accept) {
      accept = dynamic_cast<QTreeWidget*>(source) != nullptr && !Searching() &&
               compat::GetTickCount() - last_search_tick_ > static_cast<uint32_t>(kDropAfterSearchMs);
    };
    cell->OnWndDragDrop = [this, i](QObject*, QObject* source, int, int) {
      auto* tree = dynamic_cast<QTreeWidget*>(source);
      // The window taken, on the trace: a test driving the page with the window system's mouse
      // reads it.
      if (tree != nullptr && DropCamera(i, tree->currentItem()))
        DebugLog("[QVT] player drop: window " + std::to_string(i) + " " + plus_[static_cast<size_t>(i)].Host);
    };
    cell_of_window_[static_cast<size_t>(i)] = cell;
  }
  // The frame selects the pressed cell first; the cell's creation index is its window.
  frame_->OnMouseDown = [this](QObject* sender, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
    if (auto* cell = dynamic_cast<TChannel*>(sender)) CellMouseDown(cell->id(), b, QCursor::pos());
  };

  pnTimeBar = new QFrame(this);
  dgFileTimeBar = new TTimeBarGrid(pnTimeBar);
  dgFileTimeBar->RowHeight = kTitleRowHeight;
  if (ui) {
    dgFileTimeBar->TitleColor = ui->PlayTimeBarTitle;
    dgFileTimeBar->BarColor = ui->PlayTimeBarColor;
  }
  // Gives the grid a pointer into rows_, so each paint reads the current rows and there is no copy
  // to keep in step.
  dgFileTimeBar->RowsOf = [this](int w) { return &rows_[static_cast<size_t>(w)]; };
  dgFileTimeBar->OnClickAt = [this](int x, int row, int) { ClickAt(x, row); };
  dgFileTimeBar->OnHover = [this](int x, int y) { ShowTip(x, y); };
  // The number of steps and their direction are ignored: each report moves on to the next zoom
  // level.
  dgFileTimeBar->OnWheel = [this](int) {
    ZoomTimeBar();
    WaitWithMessages(1000);
  };

  pnPlayToolBar = new QFrame(this);
  auto button = [this](const char* hint, const char* caption) {
    auto* b = new TImgBtn(pnPlayToolBar);
    b->SetCaption(QT(caption));
    b->setToolTip(QT(hint));
    SkinButton(b);
    return b;
  };
  btnPlay = button("Play", "Play");
  btnStop = button("Stop", "Stop");
  btnSlow = button("Slow", "Slow");
  btnFast = button("Fast", "Fast");
  btnFileNext = button("Next", "Next");
  btnStopAll = button("Stop All", "Stop All");
  btnAudio = button("Sound", "Sound");
  btnAudio->SetStyle(TButtonStyle::bsCheck);
  tbVolume = new TTrackBar(Qt::Horizontal, pnPlayToolBar);
  tbVolume->SetMax(100);
  tbVolume->SetPosition(50);
  tbVolume->hide();
  imgbtnCaptureImage = button("Capture Image", "Capture");
  imgbtnCaptureImage->SetPic(SkinPicture("ico/21.bmp"));
  btnClearBound = button("Clear selection", "Clear");
  btnSyncTime = button("Synchronization time", "Sync");
  btnBackup = button("Backup", "Backup");
  btnOpenFile = button("Open file", "Open");
  // Matched by position with the array below: icons[k] is the picture of iconed[k]. A button whose
  // picture the skin lacks keeps its caption.
  const char* icons[] = {"ico/4000.png", "ico/4001.png", "ico/4002.png", "ico/4003.png"};
  TImgBtn* iconed[] = {btnClearBound, btnSyncTime, btnBackup, btnOpenFile};
  for (int k = 0; k < 4; ++k)
    if (TPicture p = SkinPicture(icons[k]); p.HasGraphic()) iconed[k]->SetPic(p);
  tbProcess = new TTrackBar(Qt::Horizontal, pnPlayToolBar);
  tbProcess->SetMax(kProcessMax);
  tbProcess->hide();
  lbPos = new QLabel(pnPlayToolBar);
  lbPos->hide();
  btnTimeZoom = button("Scaling", "Scaling");
  btnLast = button("Shift left", "<");
  btnNext = button("Shift right", ">");

  pnTipTime = new QFrame(this);
  pnTipTime->setFrameShape(QFrame::Box);
  pnTipTime->setAutoFillBackground(true);
  lbCurrTime = new QLabel(pnTipTime);
  pnTipTime->resize(70, 20);
  lbCurrTime->setGeometry(pnTipTime->rect());
  pnTipTime->hide();

  pmSplitter = new QMenu(this);
  for (auto [text, n] : {std::pair{"One Frame", 1}, {"Two Frame", 2}, {"Four Frame", 4}}) {
    QAction* a = pmSplitter->addAction(QT(text));
    a->setCheckable(true);
    a->setChecked(frame_->Splitter() == n);
    connect(a, &QAction::triggered, this, [this, n = n] {
      frame_->SetSplitter(n);
      for (QAction* other : pmSplitter->actions())
        if (other->isCheckable() && other->data().toInt() == 0) other->setChecked(false);
      try {
        WriteSettingInt("PlaySplit", n);
      } catch (const std::exception&) {
        // Not remembered for the next start; the layout still changed.
      }
    });
  }
  pmSplitter->addSeparator();
  pmSplitter->addAction(QT("Audio"), this, [this] {
    btnAudio->SetDown(!btnAudio->Down());
    btnAudio->OnClick(btnAudio);
  });
  pmSplitter->addAction(QT("Capture Image"), this, [this] { CaptureImage(); });
  QAction* full = pmSplitter->addAction(QT("Full screen"));
  full->setCheckable(true);
  connect(full, &QAction::toggled, this, [this](bool on) {
    full_screen_ = on;
    if (on) saved_frame_bounds_ = frame_->geometry();
    pnTimeBar->setVisible(!on);
    if (OnFullScreen) OnFullScreen(this);
  });
  pmSplitter->addAction(QT("Clear selection"), this, [this] { btnClearBound->OnClick(btnClearBound); });

  btnPlay->OnClick = [this](TImgBtn*) { btnPlayClick(); };
  btnStop->OnClick = [this](TImgBtn*) { btnStopClick(); };
  btnSlow->OnClick = [this](TImgBtn*) {
    if (TPlayer* p = Current()) p->Driver->Slow();
  };
  btnFast->OnClick = [this](TImgBtn*) {
    if (TPlayer* p = Current()) p->Driver->Fast();
  };
  btnFileNext->OnClick = [this](TImgBtn*) { PlayNextFile(current_window_); };
  btnStopAll->OnClick = [this](TImgBtn*) { StopAll(); };
  btnAudio->OnClick = [this](TImgBtn*) {
    // Down stands for muted: pressing the button turns the sound of the selected window off.
    if (TPlayer* p = Current()) p->Driver->SetSound(!btnAudio->Down());
  };
  tbVolume->OnChange = [this](TTrackBar*) {
    if (TPlayer* p = Current()) {
      p->Driver->SetVolume(static_cast<uint16_t>(tbVolume->Position()));
      tbVolume->setToolTip(QString::number(p->Driver->GetVolume()));
    }
  };
  tbProcess->OnChange = [this](TTrackBar*) {
    TPlayer* p = Current();
    if (!file_mode_ || !p || !p->Driver->Opened) return;
    const int total = p->GetTotalTime();
    // A maximum of 0 would be a division by zero in the seek below.
    const int max = tbProcess->Max() == 0 ? kProcessMax : tbProcess->Max();
    const int played = p->Driver->GetPlayedTime();
    // With 800 seconds in 400 steps and 200 seconds played, the bar belongs at step 100. Moved to
    // 150 it seeks to second 300; a change that leaves it at 100 seeks nothing.
    if (std::abs(tbProcess->Position() - played * max / total) >= 1)
      p->Driver->SeekSeconds(tbProcess->Position() * total / max);
  };
  imgbtnCaptureImage->OnClick = [this](TImgBtn*) { CaptureImage(); };
  btnClearBound->OnClick = [this](TImgBtn* b) {
    // ClearAll stops the players that the opening threads still use, so it has to wait until they
    // are done.
    if (DeferWhileOpening([this, b] { btnClearBound->OnClick(b); })) return;
    running_ = false;
    tmrPerSecond->stop();
    ClearAll(true);
  };
  btnSyncTime->OnClick = [this](TImgBtn*) { SyncTime(); };
  btnBackup->OnClick = [this](TImgBtn*) { Backup(); };
  btnOpenFile->OnClick = [this](TImgBtn*) { btnOpenFileClick(); };
  btnTimeZoom->OnClick = [this](TImgBtn*) { ZoomTimeBar(); };
  btnLast->OnClick = [this](TImgBtn*) {
    // LeftCol stays within the hour columns 1 to 24. The line is placed anew because its x depends
    // on the first visible column.
    dgFileTimeBar->Geometry.LeftCol = std::max(dgFileTimeBar->Geometry.LeftCol - 1, 1);
    UpdateTimeLine();
    dgFileTimeBar->update();
  };
  btnNext->OnClick = [this](TImgBtn*) {
    dgFileTimeBar->Geometry.LeftCol = std::min(dgFileTimeBar->Geometry.LeftCol + 1, 24);
    UpdateTimeLine();
    dgFileTimeBar->update();
  };

  tmrPerSecond = new QTimer(this);
  tmrPerSecond->setInterval(1000);
  connect(tmrPerSecond, &QTimer::timeout, this, [this] { PerSecond(); });
  tmrTimeTip = new QTimer(this);
  tmrTimeTip->setInterval(300);
  // The tip has to be hidden when the pointer leaves the grid, and the grid reports only moves
  // inside it, so the cursor is looked up here. The timer stops itself; ShowTip starts it again.
  connect(tmrTimeTip, &QTimer::timeout, this, [this] {
    if (!dgFileTimeBar->rect().contains(dgFileTimeBar->mapFromGlobal(QCursor::pos()))) {
      pnTipTime->hide();
      tmrTimeTip->stop();
    }
  });
}

void TfrmLocalPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  // The tool bar's buttons as wide as their captions in the interface's language (the play button
  // as its wider look), in rows as the page's width takes them; the time of play (and a file's
  // progress bar) with the bar's zoom and shift buttons after the last button, on a row of their
  // own when they do not fit beside it.
  constexpr int kRow = 36, kGap = 2, kEdge = 4;
  const auto caption_width = [](const TImgBtn* b, const QString& text) {
    return QFontMetrics(b->font()).boundingRect(text).width() + 12;
  };
  const auto width_of = [&](TImgBtn* b) {
    int need = caption_width(b, b->Caption());
    if (b == btnPlay) need = std::max({need, caption_width(b, QT("Play")), caption_width(b, QT("Pause"))});
    return std::max(need, 56);
  };
  int x = kEdge, row = 0;
  for (TImgBtn* b : {btnPlay, btnStop, btnSlow, btnFast, btnFileNext, btnStopAll, btnAudio, imgbtnCaptureImage,
                     btnClearBound, btnSyncTime, btnBackup, btnOpenFile}) {
    const int bw = width_of(b);
    // The test x > kEdge lets the first button of a row stay there however narrow the page is;
    // without it a button wider than the page would leave an empty row above itself.
    if (x > kEdge && x + bw > w - kEdge) {
      x = kEdge;
      ++row;
    }
    b->setGeometry(x, row * kRow + 4, bw, 28);
    x += bw + kGap;
  }
  const QFontMetrics fm(lbPos->font());
  // The widest times shown: a found recording's time of day, a file's played and whole lengths.
  const int pos_w = std::max(fm.horizontalAdvance(QStringLiteral("00:00:00")),
                             fm.horizontalAdvance(QStringLiteral("00:00:00/00:00:00"))) +
                    8;
  int right_w = 0;
  for (TImgBtn* b : {btnTimeZoom, btnLast, btnNext}) right_w += width_of(b) + kGap;
  constexpr int kProcessMin = 80;
  // kGap is added back because right_w counts a gap after the last button too. When the bar at its
  // least width, the time and the three buttons do not fit, they all move to a new row.
  if (x + 4 + kProcessMin + 6 + pos_w + right_w > w - kEdge + kGap) {
    x = kEdge;
    ++row;
  }
  const int tail_y = row * kRow;
  // On a page 1100 wide with three buttons of 56, right_w is 174 and rx starts at 924; the last
  // button then ends at 1096, which is the page's width less kEdge.
  int rx = w - kEdge + kGap - right_w;
  for (TImgBtn* b : {btnTimeZoom, btnLast, btnNext}) {
    b->setGeometry(rx, tail_y + 4, width_of(b), 28);
    rx += width_of(b) + kGap;
  }
  const int right = w - kEdge + kGap - right_w;
  tbProcess->setGeometry(x + 4, tail_y + 8, std::max(right - 6 - pos_w - 6 - (x + 4), kProcessMin), 20);
  // Comes after the progress bar's setGeometry, since PlayTimePlace reads that geometry.
  lbPos->setGeometry(PlayTimePlace().x(), tail_y + 4, pos_w, 28);
  tbVolume->setGeometry(btnAudio->x(), btnAudio->y() - 4, 100, 4);
  // The title row and one row for each window, with four pixels to spare below them.
  const int bar_h = (kPlayWindows + 1) * kTitleRowHeight + 4;
  const int tool_h = (row + 1) * kRow;
  // In full screen the time bar is hidden, so the frame takes its height as well and the bar's own
  // geometry is left alone.
  if (!full_screen_) {
    frame_->setGeometry(0, 0, w, height() - bar_h - tool_h);
    pnTimeBar->setGeometry(0, height() - bar_h - tool_h, w, bar_h);
  } else {
    frame_->setGeometry(0, 0, w, height() - tool_h);
  }
  dgFileTimeBar->setGeometry(pnTimeBar->rect());
  pnPlayToolBar->setGeometry(0, height() - tool_h, w, tool_h);
  // The base width follows the grid; the zoom stays (a maximise or a restore keeps the hour the
  // operator zoomed to), its columns as wide as the new grid makes them.
  base_width_ = std::max(timebar::BaseColumnWidth(dgFileTimeBar->width()), 1);
  const timebar::TZoom z = timebar::ZoomFor(zoom_level_, base_width_, dgFileTimeBar->width(), timebar::kColumn0Width,
                                            dgFileTimeBar->Geometry.LeftCol);
  dgFileTimeBar->Geometry = {z.ColWidth, timebar::kColumn0Width, z.LeftCol};
  UpdateTimeLine();
  dgFileTimeBar->update();
}

void TfrmLocalPlayer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  base_width_ = std::max(timebar::BaseColumnWidth(dgFileTimeBar->width()), 1);
  // Takes only the column width for the present size; the first visible hour stays as it was.
  dgFileTimeBar->Geometry.ColWidth = timebar::ZoomFor(zoom_level_, base_width_, dgFileTimeBar->width(),
                                                      timebar::kColumn0Width, dgFileTimeBar->Geometry.LeftCol)
                                         .ColWidth;
  // Runs from the event loop half a second later, when the page may have been hidden again;
  // TracePlaces checks for that itself.
  QTimer::singleShot(500, this, [this] { TracePlaces(); });
}

// Logs the screen positions of the grid, the first window and some buttons in one line. They are
// global coordinates, valid until the page moves or is laid out again.
void TfrmLocalPlayer::TracePlaces() {
  if (!isVisible()) return;
  const auto at = [](const QWidget* w, bool centre) {
    const QPoint p = w->mapToGlobal(centre ? w->rect().center() : QPoint(0, 0));
    return std::to_string(p.x()) + "," + std::to_string(p.y());
  };
  const timebar::TGeometry& g = dgFileTimeBar->Geometry;
  std::string line = "[QVT] player page: grid=" + at(dgFileTimeBar, false) +
                     " gridsize=" + std::to_string(dgFileTimeBar->width()) + "," +
                     std::to_string(dgFileTimeBar->height()) + " bar=" + std::to_string(g.ColWidth) + "," +
                     std::to_string(g.LeftCol) + " rowheight=" + std::to_string(dgFileTimeBar->RowHeight) +
                     ",0 window0=" + at(Cell(0), false) + " window0size=" + std::to_string(Cell(0)->width()) + "," +
                     std::to_string(Cell(0)->height()) + " btnTimeZoom=" + at(btnTimeZoom, true) + " lbPos=" + [&] {
                       // Worked out and not read from the label, which may be hidden or not have
                       // been moved there yet.
                       const QPoint p = pnPlayToolBar->mapToGlobal(PlayTimePlace());
                       return std::to_string(p.x()) + "," + std::to_string(p.y());
                     }();
  if (tool_ && tool_->isVisible()) line += " btnSearchFile=" + at(tool_->btnSearchFile, true);
  DebugLog(line);
}

void TfrmLocalPlayer::closeEvent(QCloseEvent* event) {
  // Raised first: the message waits in OpenWindowsAt end on it, and search results, file ends and
  // the per-second pass return early once it is set.
  closing_.store(true);
  // A seek still running gets up to 2 s to finish.
  WaitWithMessagesFor([this] { return !seeking_; }, 2000);
  QWidget::closeEvent(event);
}

// Tells the window's driver where to draw and whom to notify. Callers repeat it after SwapPlayer
// and StopAll, as the slot may then hold another driver, whose picture and file ends would not
// reach this page.
void TfrmLocalPlayer::BindPlayer(int Window) {
  TPlayer* p = players_->GetPlayer(Window);
  if (!p) return;
  TChannel* cell = Cell(Window);
  p->Driver->Cell = cell;
  p->Driver->Window = cell->GetVideoHandle();
  p->Driver->SetNotifyWindow(Handle(), WM_PLAY_FILE_END);
  p->PlayChannel = players_->Channels.GetChannel(Window);
}

TPlayer* TfrmLocalPlayer::Current() const {
  return players_->GetPlayer(current_window_);
}

bool TfrmLocalPlayer::Searching() const {
  // Counts searches started whose result has not been delivered yet, including those a newer
  // search has overtaken.
  return pending_searches_ > 0;
}

void TfrmLocalPlayer::HideSearchPanel() {
  if (tool_) tool_->hide();
}

// Show = false deletes the panel, while HideSearchPanel keeps it with its choices. Without a panel
// a search takes today, all record types and the local index.
void TfrmLocalPlayer::ShowSearchPanel(QWidget* Parent, bool Show) {
  if (!Show) {
    delete tool_.data();
    return;
  }
  if (!tool_) {
    tool_ = new TfrmPlayerTool(Parent);
    tool_->OnSearch = [this](QObject*) { SearchAll(); };
    // In the parent's layout, when it has one, the panel takes the height its controls need.
    if (Parent != nullptr && Parent->layout() != nullptr)
      Parent->layout()->addWidget(tool_);
    else if (Parent != nullptr)
      tool_->setGeometry(Parent->rect());
    TUIData* ui = UIData();
    if (ui) tool_->Calendar->Set(&TKvCalendar::Color, ui->PlayDateColor);
    // The skin's own picture for the button where it has one; else the button face the panel
    // gave it, with its caption.
    if (const TPicture face = SkinPicture("searchfile.png"); face.HasGraphic()) tool_->btnSearchFile->SetPic(face);
  }
  std::vector<std::string> days;
  video_index_->GetRecordDays(days);
  // The marked days are replaced at each show; without the clear they would be added to the former
  // ones.
  tool_->Calendar->UserDate().clear();
  for (const std::string& d : days) tool_->Calendar->UserDate().append(Q(d));
  tool_->Calendar->update();
  tool_->show();
  tool_->raise();
}

int TfrmLocalPlayer::FindWindowOfCamera(const std::string& Host, int Port, int Channel) const {
  for (int i = 0; i < kPlayWindows; ++i) {
    const TPlusData& p = plus_[static_cast<size_t>(i)];
    // An empty Host marks a window without a camera. ClearAll empties Host but leaves Port and
    // Channel, so those two alone could match a camera that is no longer there.
    if (!p.Host.empty() && p.Host == Host && p.Port == Port && p.Channel == Channel) return i;
  }
  return -1;
}

// Fills the windows in turn and goes back to window 0 after the last. The turn moves on only when
// the camera was placed, so a refused one does not use up a window.
void TfrmLocalPlayer::AddCameraFromTree(QTreeWidgetItem* Node) {
  const int window = next_window_;
  if (DropCamera(window, Node, false)) {
    frame_->SetCurrSelected(window);
    SelectWindow(window);
    next_window_ = (next_window_ + 1) % kPlayWindows;
  }
}

// True only when the camera was put into the window and its search started. False covers every
// refusal, and also a camera that is shown already and merely takes over the search mode.
bool TfrmLocalPlayer::DropCamera(int Window, QTreeWidgetItem* Node, bool AgainOnAnother) {
  if (!Node || !devices_ || Window < 0 || Window >= kPlayWindows) return false;
  // Refused while windows open: the drop closes a window's player, and the tree node may be gone
  // by the time the opens end.
  if (seeking_) return false;
  // A camera node (its parent a device) or a device node (its first camera).
  TNetDVR* device = nullptr;
  int channel = 0;
  std::string caption;
  if (auto* d = dynamic_cast<TNetDVR*>(NodeOfItem(*devices_, Node))) {
    device = d;
    caption = Node->childCount() > 0 ? Node->child(0)->text(0).toStdString() : GetCameraName(d, 0);
  } else if (Node->parent()) {
    device = dynamic_cast<TNetDVR*>(NodeOfItem(*devices_, Node->parent()));
    // The channel is the node's place among its device's children, counted from 0, so this relies
    // on the tree listing the cameras in channel order.
    channel = Node->parent()->indexOfChild(Node);
    caption = Node->text(0).toStdString();
  }
  if (!device) return false;
  ShowProcess(false);
  const bool remote = tool_ && tool_->GetSearchType() == kSearchRemoteDVR;
  // A camera dropped on a window of its own may show there at another time; the window that
  // shows it already only takes the search mode.
  const int existing = FindWindowOfCamera(device->Host, device->Port, channel);
  if (existing >= 0 && (existing == Window || !AgainOnAnother)) {
    plus_[static_cast<size_t>(existing)].SearchMode = remote ? 1 : 0;
    return false;
  }
  // The right is the camera's own bit of the user's rights on the device.
  const bool allowed = channel >= 0 && static_cast<size_t>(channel) < device->CameraRights.size() &&
                       device->CameraRights.test(static_cast<size_t>(channel));
  TChannel* cell = Cell(Window);
  if (!allowed) {
    ShowMessageBar(cell->GetVideoHandle(),
                   Format(T("Cannot playback video source%s %s! Because of insufficient permissions!"),
                          device->DVRName.c_str(), caption.c_str()),
                   nullptr, 5000);
    return false;
  }
  // The window gets its own copy of the camera's data; later searches and opens work from it and
  // do not need the tree or the device object again.
  TPlusData& p = plus_[static_cast<size_t>(Window)];
  p.Host = device->Host;
  p.Channel = channel;
  p.Port = device->Port;
  p.User = device->User;
  p.Password = device->Pwd;
  p.SearchMode = remote ? 1 : 0;
  p.SDKVendor = device->SDKVendor;
  p.IPType = device->IPType;
  p.DeviceName = device->DVRName;
  p.CameraName = caption;
  cell->SetCameraName(Q(device->DVRName + ": " + caption));
  if (TPlayer* player = players_->GetPlayer(Window)) player->Driver->CloseFile(true);
  // Files from disk and found recordings do not mix: the first camera dropped afterwards ends the
  // file mode and empties every window's file list.
  if (file_mode_) {
    file_mode_ = false;
    players_->Channels.ClearAllFiles();
    players_->StopAll();
    Cell(0)->update();
  }
  rows_[static_cast<size_t>(Window)].clear();
  StartSearch(Window);
  dgFileTimeBar->update();
  return true;
}

void TfrmLocalPlayer::SearchAll() {
  if (DeferWhileOpening([this] { SearchAll(); })) return;
  players_->Channels.ClearAllFiles();
  players_->StopAll();
  if (std::none_of(plus_.begin(), plus_.end(), [](const TPlusData& p) { return !p.Host.empty(); })) {
    ShowBalloonAtControl(T("The camera onto the window!"), tool_ ? static_cast<QWidget*>(tool_->btnSearchFile) : this,
                         5000);
    return;
  }
  for (int i = 0; i < kPlayWindows; ++i)
    if (!plus_[static_cast<size_t>(i)].Host.empty()) StartSearch(i);
  // The line at noon of today.
  positions_.fill(compat::DateOf(compat::Now()) + 0.5);
  // Forgets which windows were stopped earlier, so that Play does not bring them back at times
  // from before this search.
  stopped_playing_.fill(false);
  UpdateTimeLine();
}

// Starts one window's search and returns at once. Anything found before is cleared here, so the
// row on the bar stays empty until SearchDone fills it.
void TfrmLocalPlayer::StartSearch(int Window) {
  ReapSearches();
  const TPlusData& p = plus_[static_cast<size_t>(Window)];
  if (p.Host.empty()) return;
  const TDateTime day = tool_ ? tool_->GetDate() : compat::DateOf(compat::Now());
  // Remembered because a click on an empty part of the bar gives only a time of day; ClickTime
  // adds it to this day.
  searched_day_ = day;
  const int rec_type = tool_ ? tool_->GetRecordType() : kRecTypeAll;
  const bool remote = tool_ && tool_->GetSearchType() == kSearchRemoteDVR;
  rows_[static_cast<size_t>(Window)].clear();
  players_->Channels.GetChannel(Window)->ClearFiles();
  TRPCBase* driver = nullptr;
  if (remote) {
    // The search runs on a player of the camera's make, so the slot may get another player here
    // and has to be bound again.
    TPlayer* player = players_->SwapPlayer(p.SDKVendor, Window, true);
    BindPlayer(Window);
    Cell(Window)->SetPreviewing(false);
    // Only lent to the thread: the player keeps the ownership, and the thread works with the
    // driver until its search ends.
    driver = player->Driver.get();
  } else if (TPlayer* player = players_->GetPlayer(Window)) {
    player->Driver->CloseFile(true);
  }
  const fs::path folder = index_folder_.empty() ? compat::DataHome() : fs::path(index_folder_);
  const std::string index =
      (folder / HomeName(rec_type == kRecTypeEvent ? THomeFile::AlarmIndex : THomeFile::VideoIndex)).string();
  // A result counts only while its number is still the window's latest. If search 5 runs and a new
  // search or ClearAll makes the number 6, the answer of search 5 is dropped.
  const uint64_t generation = ++search_generation_[static_cast<size_t>(Window)];
  ++pending_searches_;
  searches_.push_back(std::make_unique<TSearchThread>(this, Window, generation, p, day, rec_type, index, driver));
}

// Erasing a search joins its thread; taking only those that are done keeps the UI thread from
// waiting for one that still runs.
void TfrmLocalPlayer::ReapSearches() {
  searches_.erase(std::remove_if(searches_.begin(), searches_.end(), [](const auto& s) { return s->Done(); }),
                  searches_.end());
}

void TfrmLocalPlayer::SearchDone(TSearchThread::Result Result) {
  // Counted down before any of the returns below, so that an overtaken search does not leave
  // Searching() true for good.
  --pending_searches_;
  if (closing_.load()) return;
  const int w = Result.Window;
  if (Result.Generation != search_generation_[static_cast<size_t>(w)]) return;  // a newer search runs
  if (!Result.Ok) DebugError("search of window " + std::to_string(w) + " failed: " + Result.Error);
  playercore::TPlayChannel* channel = players_->Channels.GetChannel(w);
  channel->Host = plus_[static_cast<size_t>(w)].Host;
  channel->ChannelNo = plus_[static_cast<size_t>(w)].Channel;
  // Only a search on a device fills Files. A local result, or one with nothing found, goes through
  // FillLocalRows, which also clears the window when there are no rows.
  if (!Result.Files.empty()) {
    for (playercore::TFileData& f : Result.Files) *channel->AddFile() = std::move(f);
    rows_[static_cast<size_t>(w)] = std::move(Result.Rows);
  } else {
    FillLocalRows(w, std::move(Result.Rows));
  }
  last_search_tick_ = compat::GetTickCount();
  UpdateTimeLine();
  dgFileTimeBar->update();
}

void TfrmLocalPlayer::FillLocalRows(int Window, std::vector<TRecordRow> Rows) {
  playercore::TPlayChannel* channel = players_->Channels.GetChannel(Window);
  for (const TRecordRow& row : Rows) {
    // A row whose file is missing stays on the bar but gets no entry in the play list. Rows and
    // files therefore cannot be matched by index, and PrepareOpen compares paths instead.
    if (!RecordFileExists(row.File)) continue;
    playercore::TFileData* f = channel->AddFile();
    f->File = LocalFilePath(row.File).string();
    f->Host = row.Host;
    f->Channel = row.Channel;
    f->Start = row.Start;
    // The index knows the length and not the end: 1800 seconds add 1800 / 86400 of a day, which is
    // half an hour.
    f->End = row.Start + row.Seconds / 86400.0;
    f->Make = plus_[static_cast<size_t>(Window)].SDKVendor;
  }
  rows_[static_cast<size_t>(Window)] = std::move(Rows);
}

void TfrmLocalPlayer::ClickAt(int x, int row) {
  // A click during an open is dropped and not deferred, unlike the buttons' actions.
  if (seeking_ || file_mode_ || closing_.load()) return;
  const int column = dgFileTimeBar->ColumnAt(x);
  if (column < 1 || row < 1) return;
  dgFileTimeBar->LineX = x;
  last_clicked_col_ = column;
  // Can equal kPlayWindows for a click in the few pixels under the last row. No window is selected
  // then, and the time opens in all of them.
  const int window = row - 1;
  const std::optional<TMarkHit> on_mark = RecordTimeAt(window, x);
  const TDateTime at = ClickTime(window, x);
  // The clicked window is the one the line and the time follow from here, and it plays from there.
  if (window < kPlayWindows) {
    positions_[static_cast<size_t>(window)] = at;
    frame_->SetCurrSelected(Cell(window)->Tag);
    SelectWindow(window);
  }
  dgFileTimeBar->update();
  // Lets the line just moved be painted before the opens begin.
  HandleEventsOnce();
  tmrPerSecond->stop();
  // The click decides what plays from here, so windows stopped earlier are no longer waiting for
  // Play.
  stopped_playing_.fill(false);
  if (on_mark && on_mark->Window == window) {
    // The window's own mark: it plays there, the windows that play keep their own times, and
    // those that play nothing join at this time where they have a recording.
    std::vector<int> windows = {window};
    for (int w = 0; w < kPlayWindows; ++w)
      if (w != window && !Plays(w)) windows.push_back(w);
    OpenWindowsAt(windows, at);
  } else {
    // An empty place, or one where only another window has a mark, moves all windows to the
    // clicked time.
    OpenAllAt(at);
  }
  tmrPerSecond->start();
  ShowPlayTime();
  RefreshPlayLook();
}

TDateTime TfrmLocalPlayer::ClickTime(int Window, int x) const {
  if (const std::optional<TMarkHit> on_mark = RecordTimeAt(Window, x)) return on_mark->Time;
  // Off the marks the place itself gives the time: three quarters along day 45000 is 45000.75,
  // which is 18:00.
  return compat::DateOf(searched_day_) + timebar::ClickFraction(dgFileTimeBar->Geometry, x);
}

std::optional<TfrmLocalPlayer::TMarkHit> TfrmLocalPlayer::RecordTimeAt(int Window, int x) const {
  // The clicked window's marks first, then the others': the time plays in every window.
  std::vector<int> order;
  if (Window >= 0 && Window < kPlayWindows) order.push_back(Window);
  for (int w = 0; w < kPlayWindows; ++w)
    if (w != Window) order.push_back(w);
  for (int w : order) {
    std::vector<timebar::TRecordSpan> spans;
    for (const TRecordRow& r : rows_[static_cast<size_t>(w)]) spans.push_back({r.Start, r.Seconds});
    // The first hit ends the search, so where marks of several windows lie over one another in
    // time the clicked window's own wins.
    if (auto t = timebar::ClickTimeOnRecords(dgFileTimeBar->Geometry, spans, x)) return TMarkHit{w, *t};
  }
  return std::nullopt;
}

void TfrmLocalPlayer::OpenAllAt(TDateTime Position) {
  std::vector<int> all;
  for (int i = 0; i < kPlayWindows; ++i) all.push_back(i);
  OpenWindowsAt(all, Position);
}

// Does on the UI thread all that touches cells, settings and the table of players, so that the
// opening thread is left with the driver's work. A window with nothing at that time gets a job
// that names only its player.
TOpenThread::Job TfrmLocalPlayer::PrepareOpen(int Window, TDateTime Position) {
  TOpenThread::Job job;
  job.Window = Window;
  job.Volume = tbVolume->Position();
  job.Quality = ReadSettingInt("Quality", 0);
  const TPlusData& p = plus_[static_cast<size_t>(Window)];
  TChannel* cell = Cell(Window);
  if (tool_ && tool_->GetSearchType() == kSearchRemoteDVR) {
    if (p.Host.empty()) {
      job.Player = players_->GetPlayer(Window);
      return job;
    }
    job.Player = players_->GetPlayer(Window);
    BindPlayer(Window);
    cell->SetPreviewing(true);
    job.What = TOpenThread::Kind::kRemote;
    job.Channel = p.Channel;
    job.Time = Position;
    return job;
  }
  const std::vector<TRecordRow>& rows = rows_[static_cast<size_t>(Window)];
  // The file must exist as well, so a row whose file has gone does not hide a later one that
  // covers the same time.
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const TRecordRow& r) { return r.Covers(Position) && RecordFileExists(r.File); });
  if (it == rows.end()) {
    job.Player = players_->GetPlayer(Window);
    return job;
  }
  // The player of the window's make, bound to its cell; its file list the window's, from this row.
  TPlayer* player = players_->SwapPlayer(LocalPlayMake(p.SDKVendor == kNoMake ? 0 : p.SDKVendor), Window, false);
  BindPlayer(Window);
  playercore::TPlayChannel* channel = players_->Channels.GetChannel(Window);
  const std::string path = LocalFilePath(it->File).string();
  // Puts the play list on this file, so that PlayNextFile goes on with the one after it.
  for (int i = 0; i < channel->GetFileCount(); ++i)
    if (channel->GetFile(i)->File == path) channel->CurrentFile = i;
  job.Player = player;
  job.What = TOpenThread::Kind::kLocal;
  job.Path = path;
  // A position of 10:05:00 in a recording that starts at 10:00:00 gives 300. It is rounded because
  // the day fraction may fall a hair short of the second.
  job.SeekSeconds = static_cast<int>(std::lround((Position - it->Start) * 86400));
  return job;
}

void TfrmLocalPlayer::OpenWindowsAt(const std::vector<int>& Windows, TDateTime Position) {
  // Set also for windows that turn out to have nothing there, so the line and the time stay at the
  // moment asked for.
  for (int w : Windows) positions_[static_cast<size_t>(w)] = Position;
  // Raised before the first thread starts: from here messages are pumped, and a click or a file
  // end handled meanwhile must not touch the players.
  seeking_ = true;
  std::vector<std::unique_ptr<TOpenThread>> threads;
  // All threads are started before any is waited for, so the windows open side by side and the
  // wait is about as long as the slowest of them.
  for (int w : Windows) {
    TOpenThread::Job job = PrepareOpen(w, Position);
    if (job.Player) threads.push_back(std::make_unique<TOpenThread>(std::move(job)));
  }
  // Wait for each in turn with messages pumped, unless the page closes or is to be left (a page
  // or user switch asked meanwhile, done once this wait has unwound; the threads are joined
  // either way: a player is never left with a thread).
  for (auto& t : threads) WaitWithMessagesFor([&] { return t->Done() || closing_.load() || LeaveAsked(); }, 0);
  bool any_playing = false;
  std::vector<TOpenThread::Job> past_end;
  for (auto& t : threads) {
    while (!t->Done()) QThread::msleep(5);
    const TOpenThread::Job& r = t->Result();
    TChannel* cell = Cell(r.Window);
    // The open may have given the driver another port; the player's copy is brought in step before
    // the file ends below are looked up by port.
    if (TPlayer* p = players_->GetPlayer(r.Window)) p->Port = p->Driver->Port;
    const size_t w = static_cast<size_t>(r.Window);
    paused_[w] = false;
    opened_seconds_[w] = r.RealSeconds;
    opened_size_[w] = r.Size;
    cell->SetPreviewing(r.What != TOpenThread::Kind::kClose && r.Ok);
    any_playing = any_playing || cell->Previewing();
    if (!cell->Previewing()) ShowStopped(r.Window);
    if (r.PastEnd) past_end.push_back(r);
  }
  threads.clear();
  // Lowered before the steps that follow: while it is set PlayNextFile, FileEnd and the deferred
  // actions would only put themselves off again.
  seeking_ = false;
  // The per-second pass follows what plays from here, as it does after a file opened on this
  // thread.
  if (any_playing) running_ = true;
  // A time past what a window's file holds: its next file from its start, or a word that the
  // recording stops there.
  for (const TOpenThread::Job& r : past_end) {
    playercore::TPlayChannel* channel = players_->Channels.GetChannel(r.Window);
    const playercore::TFileData* file = channel ? channel->GetFile(channel->CurrentFile) : nullptr;
    if (channel && channel->CurrentFile + 1 < channel->GetFileCount()) {
      PlayNextFile(r.Window);
    } else if (file) {
      // Seconds from midnight of the file's day: a start at 10:00:00 is 36000, and with 240
      // seconds the end is 36240, shown as 10:04:00. The modulo by 24 below lets an end after
      // midnight start again at 00.
      const int end = static_cast<int>(std::lround(Frac(file->Start) * 86400)) + r.RealSeconds;
      const std::string text =
          Format(T("No recording after %s"),
                 QString::asprintf("%.2d:%.2d:%.2d", end / 3600 % 24, end / 60 % 60, end % 60).toStdString().c_str());
      DebugLog("window " + std::to_string(r.Window) + ": " + text);
      if (TellOverWindow) TellOverWindow(r.Window, text);
    }
  }
  // File ends that came meanwhile, then the actions asked for meanwhile, in order (an action
  // may open again: what it defers then runs after that open).
  std::vector<int32_t> ends;
  // The list is taken out by swap before the loop: handling an end can open files again and defer
  // new ones, and adding to a vector while it is walked would break the loop.
  ends.swap(deferred_ends_);
  for (int32_t port : ends) FileEnd(port);
  std::vector<std::function<void()>> actions;
  actions.swap(deferred_actions_);
  for (auto& action : actions) {
    // One of the actions may have closed the page; those after it are then left undone.
    if (closing_.load()) break;
    action();
  }
}

// When this answers true the caller must return at once, as its action runs later from
// OpenWindowsAt. The action outlives the caller's frame, so it has to capture by value.
bool TfrmLocalPlayer::DeferWhileOpening(std::function<void()> Action) {
  if (!seeking_) return false;
  deferred_actions_.push_back(std::move(Action));
  return true;
}

// Opens a file from its start on the UI thread, without the threads of OpenWindowsAt. The timer
// and running_ are restored after a failure too, because other windows may still be playing.
bool TfrmLocalPlayer::OpenWindowFile(int Window, const std::string& File) {
  running_ = false;
  tmrPerSecond->stop();
  const uint8_t make = LocalPlayMake(
      plus_[static_cast<size_t>(Window)].SDKVendor == kNoMake ? 0 : plus_[static_cast<size_t>(Window)].SDKVendor);
  TPlayer* player = players_->SwapPlayer(make, Window, false);
  BindPlayer(Window);
  const bool ok = player->OpenFile(File);
  player->Port = player->Driver->Port;
  TChannel* cell = Cell(Window);
  paused_[static_cast<size_t>(Window)] = false;
  if (ok) {
    // The window's time becomes the start of the file, so the line jumps to the new file's mark.
    positions_[static_cast<size_t>(Window)] = player->StartTime;
    opened_seconds_[static_cast<size_t>(Window)] = player->Driver->GetTotalTime();
    std::error_code ec;
    opened_size_[static_cast<size_t>(Window)] = fs::file_size(player->Driver->FileName, ec);
    cell->SetPreviewing(true);
    player->Driver->Play();
    player->Driver->ThrowBFrames(ReadSettingInt("Quality", 0));
    player->Driver->SetSound(true);
    player->Driver->SetVolume(static_cast<uint16_t>(tbVolume->Position()));
  } else {
    ShowStopped(Window);
  }
  tmrPerSecond->start();
  running_ = true;
  return ok;
}

void TfrmLocalPlayer::FileEnd(int32_t Port) {
  if (closing_.load()) return;
  // The opening threads may be working on this very player, so the port is kept and looked at when
  // they have finished.
  if (seeking_) {
    deferred_ends_.push_back(Port);
    return;
  }
  TPlayer* player = players_->PlayerOfPort(Port);
  if (!player) return;  // a player swapped out or closed since
  // The end of a file the window no longer plays (stopped since the message was posted), on a
  // page not shown, or met while the page is to be left (a page or user switch asked during an
  // open, done once it unwinds, stops every window): the next file would play on a hidden page.
  if (!player->Driver->Opened || !isVisible() || LeaveAsked()) {
    DebugLog("end of a file no longer played: " + std::to_string(Port));
    return;
  }
  DebugLog("closefile msg.");
  const int window = player->WindowIndex;
  // What the reopening needs is read before CloseFile, after which the driver no longer answers
  // for this file.
  const std::string file = player->Driver->FileName;
  // Takes whichever reaches further, the time played or the length measured when the file was
  // opened.
  const int played = std::max(player->Driver->GetPlayedTime(), opened_seconds_[static_cast<size_t>(window)]);
  // With a start of 10:00:00 and 61 seconds played, the reopening below asks for 10:01:00. A start
  // of 0 means that no time is known, and the file is not reopened.
  const TDateTime start = player->StartTime;
  player->Driver->CloseFile(true);
  player->Driver->AssignPort(player->WindowIndex);
  player->Port = player->Driver->Port;
  DebugLog("end:" + std::to_string(Port) + "," + std::to_string(player->Driver->Port));
  // Its last second again (a second's frames may have come since), so that a file that grew
  // by less than a second still opens where it was.
  if (!file_mode_ && start > 0 && PlayOnAsItGrows(window, file, start + std::max(played - 1, 0) / 86400.0)) return;
  // Nothing was added to the file, so the list moves on. At its last entry PlayNextFile opens
  // nothing, and the window is then shown as stopped.
  PlayNextFile(window);
  if (!Plays(window)) ShowStopped(window);
  RefreshPlayLook();
}

// Handles the end of a recording that was still being written by opening it again where it
// stopped. False means there is nothing more in it, and FileEnd goes on to the next file.
bool TfrmLocalPlayer::PlayOnAsItGrows(int Window, const std::string& File, TDateTime End) {
  std::error_code ec;
  std::string path = File;
  if (!fs::exists(path, ec)) {
    // Finished meanwhile: the recorder gave it the name of its real length. The windows' rows and
    // lists take that name, so that the open below and later clicks find it.
    path = RenamedRecordFile(File);
    if (path.empty()) return false;
    TFileNameData name;
    ParseFilePath(path, name, true);
    const std::string file_name = fs::path(path).filename().string();
    for (int w = 0; w < kPlayWindows; ++w) {
      for (TRecordRow& row : rows_[static_cast<size_t>(w)]) {
        // A row holds the path as the index spells it, so it is turned into a local path before
        // the comparison.
        if (LocalFilePath(row.File).string() != File) continue;
        const size_t cut = row.File.find_last_of("\\/");
        // Only the name after the last separator is exchanged, whichever kind it is: "rec\a.mpg"
        // becomes "rec\b.mpg" and keeps the index's own folder part.
        row.File = (cut == std::string::npos ? std::string() : row.File.substr(0, cut + 1)) + file_name;
        row.Seconds = name.seconds;
      }
      playercore::TPlayChannel* channel = players_->Channels.GetChannel(w);
      for (int i = 0; channel && i < channel->GetFileCount(); ++i) {
        playercore::TFileData* f = channel->GetFile(i);
        if (f->File != File) continue;
        f->File = path;
        f->End = f->Start + name.seconds / 86400.0;
      }
    }
    dgFileTimeBar->update();
  }
  const uintmax_t size = fs::file_size(path, ec);
  // Without growth since the last open there is nothing to go on with. This also ends the cycle:
  // each reopening stores the new size, and a file that has stopped growing fails this test the
  // next time.
  if (ec || size <= opened_size_[static_cast<size_t>(Window)]) return false;
  DebugLog("grown: " + path + " " + std::to_string(size));
  tmrPerSecond->stop();
  OpenWindowsAt({Window}, End);
  tmrPerSecond->start();
  RefreshPlayLook();
  return true;
}

// An open file counts as playing even while it is paused; paused_ tells the two apart.
bool TfrmLocalPlayer::Plays(int Window) const {
  const TPlayer* p = players_->GetPlayer(Window);
  return p && p->Driver->Opened;
}

void TfrmLocalPlayer::ShowStopped(int Window) {
  TChannel* cell = Cell(Window);
  if (!cell) return;
  cell->SetPreviewing(false);
  // The surface would otherwise keep the last picture on view after the player has closed.
  if (auto surface = compat::GetSurface(cell->GetVideoHandle())) surface->Clear();
  cell->VideoPanel()->update();
}

// The looks are 0 for stopped, 1 for playing and 2 for paused. btnPlayClick decides by them what a
// press does, so they must follow each change of the selected window's state.
void TfrmLocalPlayer::RefreshPlayLook() {
  const int w = current_window_;
  SetPlayLook(!Plays(w) ? 0 : paused_[static_cast<size_t>(w)] ? 2 : 1);
}

void TfrmLocalPlayer::PlayNextFile(int Window) {
  if (DeferWhileOpening([this, Window] { PlayNextFile(Window); })) return;
  playercore::TPlayChannel* channel = players_->Channels.GetChannel(Window);
  if (!channel) return;
  const int next = channel->CurrentFile + 1;
  if (next >= channel->GetFileCount()) return;  // the index stays on the last file
  // Moved on before the open, so that a file which cannot be opened is not tried again by the next
  // call.
  channel->CurrentFile = next;
  if (!OpenWindowFile(Window, channel->GetFile(next)->File)) return;
  // The other shown windows with nothing open join at this file's start.
  TPlayer* player = players_->GetPlayer(Window);
  std::vector<int> idle;
  // The splitter's number limits this to the windows in view: in a layout of two only windows 0
  // and 1 can join.
  for (int i = 0; i < std::min(frame_->Splitter(), kPlayWindows); ++i) {
    if (i == Window || file_mode_) continue;
    TPlayer* other = players_->GetPlayer(i);
    if (other && !other->Driver->Opened && !plus_[static_cast<size_t>(i)].Host.empty()) idle.push_back(i);
  }
  if (!idle.empty() && player->StartTime > 0) {
    tmrPerSecond->stop();
    OpenWindowsAt(idle, player->StartTime);
    tmrPerSecond->start();
  }
}

void TfrmLocalPlayer::PerSecond() {
  if (closing_.load() || seeking_ || !running_) return;
  TPlayer* p = Current();
  if (!file_mode_) {
    // Every playing window's own time moves on; the line and the time show the selected one's.
    // A remote play's time is a question to the device: only the selected window asks it.
    bool any = false;
    for (int w = 0; w < kPlayWindows; ++w) {
      if (!Plays(w)) continue;
      any = true;
      if (players_->GetPlayer(w)->Driver->IsRemote && w != current_window_) continue;
      TakePosition(w);
    }
    // With nothing playing, the line, the time and the button stay as they were last shown.
    if (!any) return;
    UpdateTimeLine();
    ShowPlayTime();
    RefreshPlayLook();
    return;
  }
  if (!p || !p->Driver->Opened) return;
  // Stopped while the pass works and started again at its end, so the next one comes a full second
  // after this one is done.
  tmrPerSecond->stop();
  if (file_mode_) {
    const int total = p->GetTotalTime();
    const int played = p->Driver->GetPlayedTime();
    // Scales the played seconds to the bar: 200 of 800 seconds is step 100 of 400.
    compat::PostMessage(tbProcess->Handle(), TBM_SETPOS, 1, played * kProcessMax / total);
    DebugLog("PES " + std::to_string(total));
    // A total under 2 seconds from the driver is not shown; the player's own total takes its
    // place.
    int shown_total = p->Driver->GetTotalTime();
    if (shown_total < 2) shown_total = total;
    lbPos->setText(Q(FormatDuration(static_cast<uint32_t>(std::max(played, 0)), 0) + "/" +
                     FormatDuration(static_cast<uint32_t>(shown_total), 0)));
  }
  tmrPerSecond->start();
}

// When the player does not know its position yet, the last known one stays and the line does not
// jump.
void TfrmLocalPlayer::TakePosition(int Window) {
  TPlayer* player = players_->GetPlayer(Window);
  if (!player || !player->Driver->Opened) return;
  if (const std::optional<TDateTime> t = player->KnownPlayPosition()) positions_[static_cast<size_t>(Window)] = *t;
}

void TfrmLocalPlayer::UpdateTimeLine() {
  // A time of day of 0 is taken as no time known, and the line stays where it is.
  if (Frac(Position()) == 0) return;
  const int x = timebar::TimeLineX(dgFileTimeBar->Geometry, Position());
  if (x != dgFileTimeBar->LineX) {
    dgFileTimeBar->LineX = x;
    dgFileTimeBar->update();
  }
}

// Goes round the zoom levels. The last clicked column is handed to ZoomFor, whereas resizeEvent
// hands it the first visible column so that a change of size keeps the view.
void TfrmLocalPlayer::ZoomTimeBar() {
  zoom_level_ = timebar::NextZoomLevel(zoom_level_);
  const timebar::TZoom z =
      timebar::ZoomFor(zoom_level_, base_width_, dgFileTimeBar->width(), timebar::kColumn0Width, last_clicked_col_);
  dgFileTimeBar->Geometry.ColWidth = z.ColWidth;
  dgFileTimeBar->Geometry.LeftCol = z.LeftCol;
  if (zoom_level_ != 0) UpdateTimeLine();
  const int x = timebar::TimeLineX(dgFileTimeBar->Geometry, Position());
  dgFileTimeBar->LineX = x;
  dgFileTimeBar->update();
  TracePlaces();
}

void TfrmLocalPlayer::ShowTip(int x, int y) {
  if (x < timebar::kColumn0Width) {
    pnTipTime->hide();
    return;
  }
  // What a click here plays, to the second: the operator aims by it.
  const TDateTime played = ClickTime(y / dgFileTimeBar->RowHeight - 1, x);
  // The small addition keeps floor from showing a second too little: 10:00:00 may come back from
  // the day fraction as 35999.9999999 and would read 09:59:59.
  const int seconds = std::clamp(static_cast<int>(std::floor(Frac(played) * 86400 + 1e-6)), 0, 86399);
  lbCurrTime->setText(QString::asprintf("%.2d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60));
  QPoint at = dgFileTimeBar->mapTo(this, QPoint(x + 8, y - 24));
  at.setX(std::clamp(at.x(), timebar::kColumn0Width, std::max(width() - pnTipTime->width(), 0)));
  at.setY(std::max(at.y(), pnTimeBar->y()));
  pnTipTime->move(at);
  pnTipTime->show();
  pnTipTime->raise();
  tmrTimeTip->start();
}

void TfrmLocalPlayer::ShowPlayTime() {
  if (file_mode_ || Frac(Position()) == 0) return;
  // A fraction just under 1 rounds to 86400, and the modulo turns that into 00:00:00 instead of
  // 24:00:00.
  const int seconds = static_cast<int>(std::lround(Frac(Position()) * 86400)) % 86400;
  lbPos->setText(QString::asprintf("%.2d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60));
  lbPos->move(PlayTimePlace());
  lbPos->show();
}

QPoint TfrmLocalPlayer::PlayTimePlace() const {
  // Where the progress bar of a file from disk would be: it is hidden for found recordings.
  return {!tbProcess->isHidden() ? tbProcess->geometry().right() + 6 : tbProcess->x(), lbPos->y()};
}

void TfrmLocalPlayer::ShowProcess(bool Show) {
  // Comes before the label is moved, since PlayTimePlace chooses the place by whether the bar is
  // hidden.
  tbProcess->setVisible(Show);
  lbPos->move(PlayTimePlace());
  lbPos->setVisible(Show);
}

void TfrmLocalPlayer::SetPlayLook(int Look) {
  PlayLook = Look;
  btnPlay->SetCaption(QT(Look == 1 ? "Pause" : "Play"));
}

void TfrmLocalPlayer::SelectWindow(int Window) {
  current_window_ = Window;
  // A window without a camera has no time of its own: the line and the time stay on the last one
  // shown. A remote window selected anew tells where it is now, not where it was when last asked.
  if (Window >= 0 && Window < kPlayWindows && (!plus_[static_cast<size_t>(Window)].Host.empty() || Plays(Window)))
    shown_window_ = Window;
  // Asked before the line, the time and the button are refreshed below, so that they show the
  // present position.
  TakePosition(Window);
  TPlayer* p = Current();
  if (p && p->Driver->Opened) {
    const int volume = p->Driver->GetVolume();
    // Moves the volume bar to the selected window's own level; a level of 0 is put on the bar as
    // 1.
    compat::PostMessage(tbVolume->Handle(), TBM_SETPOS, 1, volume == 0 ? 1 : volume);
    tbVolume->setToolTip(QString::number(volume));
  }
  // The line, the time and the play button show the selected window's.
  UpdateTimeLine();
  ShowPlayTime();
  RefreshPlayLook();
}

void TfrmLocalPlayer::CellMouseDown(int Window, Qt::MouseButton Button, QPoint Global) {
  // popup() returns at once, so the window under the pointer is selected before an entry can be
  // chosen, and the menu's actions apply to it.
  if (Button == Qt::RightButton) pmSplitter->popup(Global);
  SelectWindow(Window);
}

void TfrmLocalPlayer::btnPlayClick() {
  if (DeferWhileOpening([this] { btnPlayClick(); })) return;
  TPlayer* p = Current();
  if (!p) return;
  switch (PlayLook) {
    case 0: {
      // The windows the operator stopped, each at its own time; else the selected one.
      std::vector<int> windows;
      for (int w = 0; w < kPlayWindows; ++w)
        if (stopped_playing_[static_cast<size_t>(w)]) windows.push_back(w);
      if (windows.empty()) windows.push_back(current_window_);
      stopped_playing_.fill(false);
      tmrPerSecond->stop();
      while (!windows.empty()) {
        // Copied before the list is changed. Windows stopped at the same time are opened together:
        // with 0 and 2 at 10:00 and 1 at 11:00 the rounds are {0, 2} and then {1}.
        const TDateTime at = positions_[static_cast<size_t>(windows.front())];
        std::vector<int> same;
        for (int w : windows)
          if (positions_[static_cast<size_t>(w)] == at) same.push_back(w);
        // The first window always has its own time, so each round removes at least one and the
        // loop comes to an end.
        std::erase_if(windows, [&](int w) { return positions_[static_cast<size_t>(w)] == at; });
        OpenWindowsAt(same, at);
      }
      tmrPerSecond->start();
      RefreshPlayLook();
      break;
    }
    case 1:
      p->Driver->Pause(true);
      // The file stays open while paused, so this flag is what sets the window apart from a
      // playing one.
      paused_[static_cast<size_t>(current_window_)] = true;
      SetPlayLook(2);
      break;
    // Look 2, paused: the pause is lifted and play goes on in the file that is still open.
    default:
      p->Driver->Pause(false);
      p->Driver->Play();
      paused_[static_cast<size_t>(current_window_)] = false;
      SetPlayLook(1);
      break;
  }
}

void TfrmLocalPlayer::btnStopClick() {
  if (DeferWhileOpening([this] { btnStopClick(); })) return;
  TPlayer* p = Current();
  if (!p) return;
  // Noted before the file is closed, when Plays() would answer false. Play later brings back the
  // windows marked here.
  if (Plays(current_window_)) stopped_playing_[static_cast<size_t>(current_window_)] = true;
  // The position can be asked for only while the file is open; it is where Play will start again.
  TakePosition(current_window_);
  p->Driver->Stop();
  p->Driver->CloseFile(true);
  ShowStopped(current_window_);
  SetPlayLook(0);
  if (current_window_ == 0) ShowProcess(false);
}

void TfrmLocalPlayer::StopAll() {
  if (DeferWhileOpening([this] { StopAll(); })) return;
  running_ = false;
  tmrPerSecond->stop();
  // Each window's time where it stopped: Play brings it back there. A remote window not selected
  // was not asked each second; it is asked now.
  for (int i = 0; i < kPlayWindows; ++i) {
    stopped_playing_[static_cast<size_t>(i)] = Plays(i);
    TakePosition(i);
  }
  players_->StopAll();
  for (int i = 0; i < kPlayWindows; ++i) {
    // StopAll works on every player, so each one is tied to its cell and this page's messages
    // again before the next open.
    BindPlayer(i);
    ShowStopped(i);
  }
  SetPlayLook(0);
  ShowProcess(false);
}

void TfrmLocalPlayer::SyncTime() {
  TPlayer* p = Current();
  if (!p || !p->Driver->Opened) return;
  const TDateTime t = p->GetPlayPosition();
  for (int i = 0; i < kPlayWindows; ++i) {
    if (i == current_window_) continue;
    TPlayer* other = players_->GetPlayer(i);
    if (!other || !other->Driver->Opened || other->StartTime <= 0) continue;
    // The selected window at 10:05:00 puts one whose recording starts at 10:02:00 to second 180. A
    // window whose recording begins later or ends before that time is left where it is.
    const int a = static_cast<int>(std::lround((t - other->StartTime) * 86400));
    if (a > 0 && a <= other->GetTotalTime()) other->Driver->SeekSeconds(a);
  }
}

void TfrmLocalPlayer::CaptureImage() {
  TPlayer* p = Current();
  const TPlusData& plus = plus_[static_cast<size_t>(current_window_)];
  if (!p || !p->Driver->Opened) return;
  const std::string path = MakeSnapshotNameFor(plus.Host, plus.Channel, 1);
  // An empty path means that no name could be made, and it counts as a failed capture.
  bool ok = !path.empty() && p->Driver->CapturePicture(path);
  if (ok) {
    TImageIndex index(SnapshotIndexFile());
    TFileIndexData row;
    row.DT = compat::Now();
    row.LOGHOST = plus.Host;
    row.SNO = static_cast<uint8_t>(plus.Channel);
    row.TYPE = 1;
    row.FILE = path;
    // A picture that could not be entered in the index is reported as failed, since it is looked
    // up through that index.
    ok = index.InsertRow(row);
  }
  const std::string text = T(ok ? "Capture image success" : "Capture image failed");
  ShowMessageBar(Cell(current_window_)->GetVideoHandle(), text, nullptr, 5000);
  // Both outcomes are logged, with the channel counted from 1 although it is kept from 0.
  if (OperationLog)
    WriteOperationLog(OperationLog, 2, text + Format(": %s, %d", plus.Host.c_str(), plus.Channel + 1), UserName);
}

// For a window that plays from a device this opens the download window; for a local file it copies
// the whole file to a place the user chooses.
void TfrmLocalPlayer::Backup() {
  TPlayer* p = Current();
  if (!p) return;
  if (p->Driver->IsRemote) {
    const TPlusData& plus = plus_[static_cast<size_t>(current_window_)];
    if (!download_) {
      download_ = new TfrmFileDownload(this);
      download_->SetTimeMode(true);
    }
    // Only another camera's running download has to be given up, and only after asking. For the
    // same camera the window just comes to the front with its download going on.
    if (download_->Downloading() && !download_->IsSameCamera(plus.Host, plus.Port, plus.Channel)) {
      if (!Confirm || !Confirm(T("Do you want to interrupt the download?"))) return;
      download_->StartWorker(false);
    }
    // The camera's fields are filled in before show(), because the download window reads the host
    // and port when it is first shown.
    download_->Host = plus.Host;
    download_->Port = plus.Port;
    download_->User = plus.User;
    download_->Password = plus.Password;
    download_->Channel = static_cast<uint8_t>(plus.Channel);
    download_->Make = plus.SDKVendor;
    download_->ModeValue = 2;
    download_->show();
    download_->raise();
    download_->activateWindow();
    return;
  }
  if (!p->Driver->Opened || p->Driver->FileName.empty()) return;
  const fs::path source = p->Driver->FileName;
  const std::string target = ChooseSaveFile ? ChooseSaveFile(source.filename().string()) : std::string();
  if (target.empty()) return;
  std::error_code ec;
  const bool ok = fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) && !ec;
  if (Prompt) Prompt(ok ? T("Backup") + T("Success") + "!" : T("Backup") + T("Fail!"));
}

void TfrmLocalPlayer::btnOpenFileClick() {
  const std::vector<std::string> files = ChooseOpenFiles ? ChooseOpenFiles() : std::vector<std::string>{};
  OpenFiles(files);
}

void TfrmLocalPlayer::OpenFiles(const std::vector<std::string>& Files) {
  if (DeferWhileOpening([this, Files] { OpenFiles(Files); })) return;
  players_->StopAll();
  players_->Channels.ClearAllFiles();
  // Called with false, so that window 0 keeps the make chosen for earlier files and the user is
  // not asked again.
  ClearAll(false);
  playercore::TPlayChannel* channel = players_->Channels.GetChannel(0);
  std::vector<TRecordRow> rows;
  for (const std::string& f : Files) {
    playercore::TFileData* d = channel->AddFile();
    d->File = f;
    // A file from disk has no index row, so its start, length and type are taken from its name.
    TFileNameData name;
    ParseFilePath(f, name, true);
    d->Start = name.start;
    d->End = name.start + name.seconds / 86400.0;
    rows.push_back(TRecordRow{f, {}, 0, name.type, name.start, name.seconds});
  }
  rows_[0] = std::move(rows);
  if (channel->GetFileCount() == 0) return;
  file_mode_ = true;
  TPlusData& p = plus_[0];
  if (p.SDKVendor == kNoMake) {
    std::vector<std::pair<std::string, int>> makes;
    for (int code : {0, 1, 18, 6}) makes.emplace_back(VendorNames[static_cast<size_t>(code)], code);
    const int chosen = ChooseMake ? ChooseMake(makes) : -1;
    if (chosen >= 0) {
      p.SDKVendor = static_cast<uint8_t>(chosen);
      p.SearchMode = 2;
    }
    // A cancelled chooser does not stop the open; the files are then tried with make 0.
    if (p.SDKVendor == kNoMake) p.SDKVendor = 0;
  }
  // Files from disk play in window 0 alone, so the layout goes to a single frame.
  frame_->SetSplitter(1);
  channel->CurrentFile = 0;
  OpenWindowFile(0, channel->GetFile(0)->File);
  current_window_ = shown_window_ = 0;
  TPlayer* player = Current();
  // For this make the length is measured from the file itself and given to the driver, before the
  // total is shown below.
  if (p.SDKVendor == makecode::kSev && player) player->Driver->TotalSeconds = GetPesDuration(channel->GetFile(0)->File);
  frame_->SetCurrSelected(0);
  ShowProcess(true);
  lbPos->setText(player && player->Driver->Opened
                     ? Q("1/" + FormatDuration(static_cast<uint32_t>(player->GetTotalTime()), 0))
                     : QStringLiteral("0/0"));
  SetPlayLook(1);
}

// Returns the page to windows without cameras. ResetMakes also forgets the makes, so the next file
// opened from disk asks for one again.
void TfrmLocalPlayer::ClearAll(bool ResetMakes) {
  for (int i = 0; i < kPlayWindows; ++i) {
    plus_[static_cast<size_t>(i)].Host.clear();
    TChannel* cell = Cell(i);
    cell->SetCameraName(QT("Please list into the camera."));
    cell->SetPreviewing(false);
    cell->update();
    rows_[static_cast<size_t>(i)].clear();
    ++search_generation_[static_cast<size_t>(i)];  // a search still running is dropped
  }
  players_->StopAll();
  players_->Channels.ClearAllFiles();
  stopped_playing_.fill(false);
  paused_.fill(false);
  // Done after StopAll, so that the players are ready for the next search or open.
  for (int i = 0; i < kPlayWindows; ++i) BindPlayer(i);
  // Goes through ZoomTimeBar so that the column width, the first hour and the line are reset
  // together with the level.
  if (zoom_level_ != 0) {
    zoom_level_ = 2;
    ZoomTimeBar();  // back to level 0
  }
  if (ResetMakes) {
    for (TPlusData& p : plus_) {
      p.SDKVendor = kNoMake;
      p.IPType = 0;
    }
  }
  ShowProcess(false);
  next_window_ = 0;
  dgFileTimeBar->update();
}

}  // namespace corvel
