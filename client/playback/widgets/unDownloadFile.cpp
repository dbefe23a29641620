/*
 * Runs the download window and its worker thread. The window gathers the day, the times and the
 * folder; StartWorker copies them into members and makes a TDownThread, which begins Download at
 * once. The worker works through a driver of its own and answers with queued calls and posted
 * messages, so labels and the bar change on the UI thread alone. A cancel raises flags the worker
 * tests between steps and then joins it, so the UI thread waits until the current step returns.
 * Finished, queued at the end of a run, makes the button a start button again.
 */
#include "client/playback/widgets/unDownloadFile.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "client/base/PureAPI.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/playback/widgets/PlaybackUi.h"
#include "client/sessions/TADPCore.h"
#include "client/sessions/hikDPCore.h"
#include "compat/qt/WidgetHandle.h"
#include "plugins/common/MakeCode.h"
#include "support/common/ComObjectAPI.h"

namespace corvel {

namespace {

namespace fs = std::filesystem;
using namespace playbackui;

// The stop flags are tested once per round of the polling loop, so this also sets how late a
// cancel is noticed: about this long plus the driver's own calls.
constexpr int kPollMs = 200;

// Only these makes download by time; the others answer false without transferring anything.
bool DownloadsByTime(uint8_t make) {
  return make == makecode::kDah || make == makecode::kTan || make == makecode::kHyv;
}

// The file for a download: the name, or the name with " (n)" before the extension when a file
// of that name is there already (an earlier download is never replaced).
fs::path FreeName(const fs::path& folder, const std::string& stem, const std::string& ext) {
  // With an error_code exists() does not throw on a folder that cannot be read; it answers false
  // and the name counts as free.
  std::error_code ec;
  fs::path p = folder / (stem + ext);
  // With "a.MPG" and "a (1).MPG" in the folder, n = 1 gives a name that is taken as well, and n =
  // 2 ends the loop on "a (2).MPG".
  for (int n = 1; fs::exists(p, ec) && n < 1000; ++n) p = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  return p;
}

// The time is written with hyphens because the text becomes a file name, where Windows allows no
// colon: 07:08:09 on 5 March 2024 gives "2024-03-05 07-08-09".
std::string StampOf(compat::TDateTime t) {
  const compat::DateTimeParts p = compat::DecodeDateTime(t);
  return Format("%.4d-%.2d-%.2d %.2d-%.2d-%.2d", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

}  // namespace

// -------------------------------------------------------------------------------------------
// TDownThread

TDownThread::TDownThread(TfrmFileDownload* Owner) : owner_(Owner) {
  // Started in the constructor's body, when owner_ and terminated_ are already set: the lambda
  // hands this object to Download, which reads Terminated() from the new thread.
  thread_ = std::thread([this] {
    // Set by the thread itself, so Downloading() may still be false for a moment after
    // StartWorker(true) has returned.
    owner_->downloading_.store(true);
    try {
      owner_->Download(this);
    } catch (const std::exception& e) {
      // An exception that leaves a std::thread's function ends the process, so a std::exception
      // from the driver or the file system ends in the log instead.
      DebugLog(std::string("DownThread: ") + e.what());
    }
    owner_->downloading_.store(false);
    DebugLog("DownThread end.");
  });
}

// The flag comes before the join: without it the polling loop would run on until the transfer
// ended, and the join would wait for that.
TDownThread::~TDownThread() {
  terminated_.store(true);
  if (thread_.joinable()) thread_.join();
}

// -------------------------------------------------------------------------------------------
// TfrmFileDownload

TfrmFileDownload::TfrmFileDownload(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  MakeDriver = [](uint8_t make) -> std::unique_ptr<TRPCBase> {
    if (make == makecode::kTan) return std::make_unique<TTADPC>();
    return std::make_unique<THikDPC>();
  };
  Confirm = [](const std::string& text) { return AskConfirmation(text, 3, 2) == kConfirmYes; };
  resize(420, 250);
  TUIData* ui = UIData();
  pnTitle = new QFrame(this);
  pnTitle->setGeometry(0, 0, width(), 28);
  imgBack = new QLabel(pnTitle);
  imgBack->setGeometry(pnTitle->rect());
  imgBack->setScaledContents(true);
  if (QImage bar = SkinImage("MsgBar.png"); !bar.isNull()) imgBack->setPixmap(QPixmap::fromImage(bar));
  lbTitle = new QLabel(QT("Record download"), pnTitle);
  lbTitle->setGeometry(8, 0, 300, 28);
  imgBtnClose = new TImgBtn(pnTitle);
  imgBtnClose->setGeometry(width() - 30, 2, 24, 24);
  SkinCloseButton(imgBtnClose);
  imgBtnClose->OnClick = [this](TImgBtn*) { close(); };
  // The picture fills the title frame and the caption lies over part of it, so a press may land on
  // either; each needs the filter for the window to be draggable by its whole title.
  for (QWidget* w : {static_cast<QWidget*>(pnTitle), static_cast<QWidget*>(imgBack), static_cast<QWidget*>(lbTitle)})
    w->installEventFilter(this);

  auto label = [this](const char* text, int x, int y, int w) {
    auto* l = new QLabel(QT(text), this);
    l->setGeometry(x, y, w, 24);
  };
  label("Time range:", 10, 40, 90);
  dpSelDate = new QDateEdit(QDate::currentDate(), this);
  dpSelDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  dpSelDate->setGeometry(100, 40, 120, 24);
  label("From:", 10, 70, 90);
  dpSelTime = new QTimeEdit(QTime(0, 0, 0), this);
  dpSelTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  dpSelTime->setGeometry(100, 70, 120, 24);
  label("To:", 230, 70, 40);
  dpSelTime1 = new QTimeEdit(QTime(23, 59, 59), this);
  dpSelTime1->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  dpSelTime1->setGeometry(270, 70, 120, 24);
  label("Path", 10, 100, 90);
  edPath = new QLineEdit(this);
  edPath->setReadOnly(true);
  edPath->setGeometry(100, 100, 260, 24);
  btnSelPath = new TImgBtn(this);
  btnSelPath->SetCaption(QStringLiteral("..."));
  btnSelPath->setToolTip(QT("select folder"));
  btnSelPath->setGeometry(364, 100, 30, 24);
  SkinButton(btnSelPath);
  btnSelPath->OnClick = [this](TImgBtn*) {
    const std::string folder = AskExportFolder(this, T("Select the saved directory"), kExportRecords);
    if (!folder.empty()) edPath->setText(Q(folder));
  };
  const QString waiting = Q(T("Waiting") + "...");
  lbFile = new TKvLabel(this);
  lbFile->setGeometry(10, 130, 120, 20);
  lbFileName = new TKvLabel(this);
  lbFileName->setGeometry(130, 130, 280, 20);
  lbBps = new TKvLabel(this);
  lbBps->setGeometry(10, 154, 400, 20);
  for (TKvLabel* l : {lbFile, lbFileName, lbBps}) l->SetCaption(waiting);
  pn1 = new QFrame(this);
  pn1->setGeometry(10, 180, 400, 22);
  pbMain = new TKvImgProgressBar(pn1);
  pbMain->setGeometry(pn1->rect());
  pbMain->SetShowText(true);
  pbMain->SetText(QStringLiteral("$p%"));
  pbMain->SetMin(0);
  pbMain->SetMax(100);
  pbMain->SetPosition(0);
  lbDown = new TKvLabel(this);
  lbDown->SetCaption(QT("Start"));
  lbDown->SetButtonMode(true);
  lbDown->setGeometry(170, 214, 80, 24);
  lbDown->OnClick = [this](TKvLabel*) { lbDownClick(); };
  tmr2 = new QTimer(this);
  tmr2->setInterval(1000);
  connect(tmr2, &QTimer::timeout, this, [this] {
    if (closing_.load() || !file_server_ || !file_server_->Transfer) return;
    const int rate = playercore::GetTransferRate(*file_server_->Transfer, compat::Now());
    // Clamped before the cast to 16 bits, where a rate of 70000 would otherwise wrap round to
    // 4464.
    lbBps->SetCaption(Q(FormatSpeed(static_cast<uint16_t>(std::clamp(rate, 0, 65535)))));
  });
  tmr2->start();
  if (ui) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(ui->FrameColor));
    setPalette(pal);
    setAutoFillBackground(true);
  }
  // Made here on the UI thread: the worker calls Handle() to post its progress and then only reads
  // hwnd_, so the creation below never runs on the worker's thread.
  Handle();
  LocalizeControl(this);
}

// The flags are raised first so that the worker's loops end, and the join comes while the driver
// factory, the strings and the handle it uses still exist.
TfrmFileDownload::~TfrmFileDownload() {
  closing_.store(true);
  shown_.store(false);
  worker_.reset();  // joins
  file_server_.reset();
}

HWND TfrmFileDownload::Handle() {
  if (!hwnd_) {
    hwnd_ =
        compat::WidgetHandle(this, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  }
  return hwnd_;
}

// Takes the progress posted by the worker and by file_server_. The value counts against the
// maximum StartWorker set: percent for a time range, files handled for a list.
LRESULT TfrmFileDownload::WindowProc(UINT msg, WPARAM, LPARAM lparam) {
  if (msg == WM_DOWNLOAD_PROGRESS) pbMain->SetPosition(static_cast<int>(lparam));
  return 0;
}

void TfrmFileDownload::SetTimeMode(bool On) {
  is_time_mode_ = On;
  lbFile->setVisible(!On);
  lbFileName->setVisible(!On);
}

bool TfrmFileDownload::IsSameCamera(const std::string& host, int port, int channel) const {
  return Host == host && Port == port && Channel == channel;
}

// The worker writes last_file_ before it stores done_, so a caller that reads true here also sees
// the finished text. Until then the answer is empty and the string is not touched.
std::string TfrmFileDownload::LastFile() const {
  return done_.load() ? last_file_ : std::string();
}

// For the UI thread. Both branches may block it, because dropping worker_ joins its thread.
void TfrmFileDownload::StartWorker(bool Start) {
  if (Start) {
    done_.store(false);
    closing_.store(false);
    // Joins a former worker before the fields it reads are rewritten below. Its own terminated
    // flag stops it, so closing_ can already be cleared for the new run.
    worker_.reset();
    // What the thread reads is fixed here, on the UI thread.
    range_start_ = FromQt(dpSelDate->date(), dpSelTime->time());
    range_end_ = FromQt(dpSelDate->date(), dpSelTime1->time());
    target_ = TargetFolder;
    last_file_.clear();
    start_time_ = compat::Now();
    pbMain->SetMin(0);
    // At least 1, so that an empty list still leaves the bar a range above its minimum of 0.
    pbMain->SetMax(is_time_mode_ ? 100 : std::max(static_cast<int>(SourceFiles.size()), 1));
    pbMain->SetPosition(0);
    // Must stay last: the thread reads the fields above as soon as this object exists.
    worker_ = std::make_unique<TDownThread>(this);
  } else {
    closing_.store(true);
    if (worker_) worker_->Terminate();
    worker_.reset();
  }
}

// One label is both the start and the cancel button, and is_active_ tells which. A "no" to the
// question leaves the download and the button as they are.
void TfrmFileDownload::lbDownClick() {
  if (is_active_) {
    if (downloading_.load() && Confirm && !Confirm(T("Do you want to interrupt the download?"))) return;
    StartWorker(false);
    lbDown->SetCaption(QT("Start"));
    lbBps->SetCaption(QT("Cancel downloading"));
    is_active_ = false;
    return;
  }
  if (edPath->text().trimmed().isEmpty()) {
    ShowBalloonAtControl(T("Please input the data integrity!"), edPath, 5000);
    return;
  }
  // StartWorker copies this into target_ for the thread, so it has to be set first.
  TargetFolder = edPath->text().trimmed().toStdString();
  StartWorker(true);
  lbDown->SetCaption(QT("Cancel"));
  is_active_ = true;
}

// The queued call runs later, when the label may be gone; the QPointer then reads null. With the
// window as its context, the call is dropped if the window itself has gone.
void TfrmFileDownload::SetText(TKvLabel* Label, const std::string& Text) {
  QPointer<TKvLabel> label = Label;
  QMetaObject::invokeMethod(
      this,
      [label, text = Q(Text)] {
        if (label) label->SetCaption(text);
      },
      Qt::QueuedConnection);
}

// Runs on the worker's thread. With time mode on and a ModeValue other than 2 neither branch is
// taken, and the run ends as a failure.
void TfrmFileDownload::Download(TDownThread* Thread) {
  SetText(lbFile, "...");
  SetText(lbFileName, "...");
  SetText(lbBps, "...");
  bool ok = false;
  if (is_time_mode_ && ModeValue == 2) {
    SetText(lbBps, T("Downing") + "...");
    std::error_code ec;
    const fs::path file = FreeName(target_, StampOf(range_start_), ".MPG");
    ok = DownloadByTimeRange(Thread, file.string(), range_start_, range_end_);
    if (ok) {
      last_file_ = file.string();
      FilesCopied = 1;
    } else {
      // What a failed or cancelled download wrote is ours to take away; nothing else is.
      fs::remove(file, ec);
    }
  } else if (!is_time_mode_) {
    int copied = 0;
    const int count = static_cast<int>(SourceFiles.size());
    // The flags are tested between files, so a copy already begun is finished before a cancel
    // takes effect.
    for (int i = 0; i < count && !closing_.load() && !Thread->Terminated(); ++i) {
      SetText(lbFile, Format("%d/%d", i + 1, count));
      SetText(lbFileName, T("Path") + ": " + target_);
      SetText(lbBps, T("Downing") + "...");
      const fs::path source = SourceFiles[static_cast<size_t>(i)];
      std::error_code ec;
      ok =
          fs::copy_file(source, fs::path(target_) / source.filename(), fs::copy_options::overwrite_existing, ec) && !ec;
      if (ok) ++copied;
      // Posted whether the copy succeeded or not, so the bar counts files handled while
      // FilesCopied counts those that arrived.
      compat::PostMessage(Handle(), WM_DOWNLOAD_PROGRESS, 0, i + 1);
    }
    FilesCopied = copied;
  }
  QMetaObject::invokeMethod(
      this, [this, ok] { Finished(ok); }, Qt::QueuedConnection);
  // Stored after last_file_ and FilesCopied, which others read once Done() is true. Finished is
  // only queued by then, so the button may still say "Cancel" when Done() turns true.
  done_.store(true);
}

// True only when the device's position reached 100. The window must have been shown before, since
// shown_ starts false and the loop below would not run.
bool TfrmFileDownload::DownloadByTimeRange(TDownThread* Thread, const std::string& File, compat::TDateTime Start,
                                           compat::TDateTime End) {
  std::unique_ptr<TRPCBase> driver = MakeDriver(Make);
  if (!driver || !driver->Login(Host, User, Password, Port)) {
    DebugLog("down finished.");
    return false;
  }
  // The make is tested first, so the driver is not asked for a download by time for another make;
  // a false here skips both the loop and the stop after it.
  const bool started = DownloadsByTime(Make) && driver->DownloadByTime(0, Channel, Start, End, File);
  bool ok = false;
  while (started && !closing_.load() && shown_.load() && !Thread->Terminated()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    const int pos = driver->GetDownloadPos();
    DebugLog("pos: " + std::to_string(pos));
    // A position outside 0 to 100 ends the wait with ok still false, and Download then removes the
    // partial file.
    if (pos < 0 || pos > 100) break;
    compat::PostMessage(Handle(), WM_DOWNLOAD_PROGRESS, 0, pos);
    if (pos == 100) {
      driver->StopDownload();
      ok = true;
      break;
    }
  }
  // Covers a cancel and a position out of range; a complete download was stopped inside the loop
  // already.
  if (started && !ok) driver->StopDownload();
  driver->Logout();
  driver.reset();
  DebugLog("down finished.");
  return ok;
}

// Runs on the UI thread. The finished worker object stays in worker_ until the next StartWorker or
// the destructor joins it.
void TfrmFileDownload::Finished(bool Ok) {
  lbBps->SetCaption(QT(Ok ? "download successfully" : "File download failed."));
  lbDown->SetCaption(QT("Start"));
  is_active_ = false;
}

void TfrmFileDownload::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shown_.store(true);
  // Made at the first show, so the owner has to fill in Host and Port before it calls show().
  if (!file_server_) {
    file_server_ = std::make_unique<playercore::TFileServer>();
    file_server_->SetHost(Host);
    file_server_->SetPort(static_cast<uint16_t>(Port));
    if (!TargetFolder.empty()) file_server_->SetCachePath(TargetFolder);
    const HWND self = Handle();
    file_server_->OnState = [self](playercore::TFileServer*, int state, int value) {
      if (state == 3) compat::PostMessage(self, WM_DOWNLOAD_PROGRESS, 0, value);
    };
  }
}

// Raises the flag without joining, so closing does not wait for the device; the worker stops at
// its next test. StartWorker(true) clears the flag again.
void TfrmFileDownload::closeEvent(QCloseEvent* event) {
  closing_.store(true);
  QWidget::closeEvent(event);
}

// Moves the frameless window by its title. The press keeps the cursor's offset from the window's
// corner: pressed at (510, 310) with the window at (500, 300) it is (10, 10), and a move to (610,
// 330) puts the window at (600, 320).
bool TfrmFileDownload::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    is_dragging_ = true;
    drag_start_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - frameGeometry().topLeft();
    return true;
  }
  if (event->type() == QEvent::MouseMove && is_dragging_) {
    move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - drag_start_);
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease) is_dragging_ = false;
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvel
