/*
 * Runs one job, installing a package or downloading one, behind a small frameless window with a
 * tray icon. The constructor builds the widgets and starts a short timer; its tick runs the job on
 * a worker thread while the GUI thread keeps handling events. The worker does not touch widgets:
 * download progress comes back as messages to the window's own handle, and install progress as
 * queued calls. When a download ends, its MD5 and signature are checked, the outcome is posted to
 * the window named in the arguments, and a countdown closes the program.
 */
#include "tools/renovar/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/base/PureAPI.h"
#include "client/core/widgets/ExecThread.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "compat/qt/WidgetHandle.h"
#include "tools/renovar/PackageCheck.h"
#include "tools/renovar/Texts.h"

namespace renovar {
namespace {

namespace fs = std::filesystem;

// Measured from the last Work event, not from the start, so a slow but steady download is not cut
// off.
constexpr auto kStallLimit = std::chrono::seconds(15);
constexpr size_t kSignatureMaxBytes = 4096;
// Kept below kStallLimit: the signature GET sends no progress events, so a longer wait could be
// taken for a stalled download.
constexpr long kSignatureTimeout_s = 10;

void Trace(const std::string& text) {
  compat::OutputDebugString("renovar: " + text);
}

void TraceFailure(const std::string& text) {
  compat::TraceError("renovar: " + text);
}

// Changes ASCII letters only, whatever the locale, which is enough to compare hex digests written
// in either case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Format(const char* format, int value) {
  char text[128] = {};
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A flat picture for the two buttons: a line (hide) or a cross (close) on the background colour.
QImage ButtonPicture(bool cross, QColor fore) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(QColor(0x3A, 0x6E, 0xA5));
  QPainter p(&image);
  p.setPen(QPen(fore, 2));
  if (cross) {
    p.drawLine(4, 4, 11, 11);
    p.drawLine(11, 4, 4, 11);
  } else {
    p.drawLine(4, 11, 11, 11);
  }
  return image;
}

// A vertical gradient as tall as the progress bar. Rows 0 to 12 give f from 0 to 1, so both end
// colours appear exactly: red going from 232 to 196 is 214 in row 6.
QImage BarPicture(QColor top, QColor bottom) {
  QImage image(4, 13, QImage::Format_RGB32);
  for (int y = 0; y < 13; ++y) {
    const double f = y / 12.0;
    const QColor c(static_cast<int>(top.red() * (1 - f) + bottom.red() * f),
                   static_cast<int>(top.green() * (1 - f) + bottom.green() * f),
                   static_cast<int>(top.blue() * (1 - f) + bottom.blue() * f));
    for (int x = 0; x < 4; ++x) image.setPixelColor(x, y, c);
  }
  return image;
}

}  // namespace

// The first variable that is set and not empty decides alone: LC_ALL=en_US.UTF-8 gives false even
// when LANG is zh_CN.UTF-8. Only the first five characters count, so the encoding suffix does not
// matter.
bool SystemLocaleIsChinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string_view(value).substr(0, 5) == "zh_CN";
  }
  return false;
}

TfrmMain::TfrmMain(TUpdaterArgs args) : QWidget(nullptr, Qt::FramelessWindowHint), args_(std::move(args)) {
  setObjectName("frmMain");
  setFixedSize(437, 35);
  setFont(QFont("宋体", 9));

  shpmain = new QWidget(this);
  shpmain->setObjectName("shpmain");
  shpmain->setAutoFillBackground(true);
  QPalette back = shpmain->palette();
  back.setColor(QPalette::Window, QColor(0x3A, 0x6E, 0xA5));
  shpmain->setPalette(back);

  pb1 = new corvel::TKvImgProgressBar(this);
  pb1->setObjectName("pb1");
  pb1->setGeometry(8, 11, 308, 13);
  pb1->SetImageBack(BarPicture(QColor(0xE8, 0xEE, 0xF4), QColor(0xC4, 0xD0, 0xDC)));
  pb1->SetImageFront(BarPicture(QColor(0x7C, 0xD0, 0x5A), QColor(0x2E, 0x8B, 0x1E)));
  pb1->SetTextForeColor(0x000000);
  pb1->SetText("$p%");

  lbSpeed = new QLabel(this);
  lbSpeed->setObjectName("lbSpeed");
  lbSpeed->setGeometry(320, 12, 57, 12);
  lbSpeed->setAlignment(Qt::AlignCenter);
  QPalette label = lbSpeed->palette();
  label.setColor(QPalette::WindowText, Qt::white);
  lbSpeed->setPalette(label);

  btnWinHide = new corvel::TImgBtn(this);
  btnWinHide->setObjectName("btnWinHide");
  btnWinHide->setGeometry(388, 9, 16, 16);
  btnWinHide->SetPic(corvel::TPicture::Bitmap(ButtonPicture(false, Qt::white)));
  btnWinHide->SetPicOver(corvel::TPicture::Bitmap(ButtonPicture(false, QColor(0xFF, 0xE0, 0x80))));
  btnWinHide->OnClick = [this](corvel::TImgBtn*) { btnWinHideClick(); };
  btnWinClose = new corvel::TImgBtn(this);
  btnWinClose->setObjectName("btnWinClose");
  btnWinClose->setGeometry(412, 9, 16, 16);
  btnWinClose->SetPic(corvel::TPicture::Bitmap(ButtonPicture(true, Qt::white)));
  btnWinClose->SetPicOver(corvel::TPicture::Bitmap(ButtonPicture(true, QColor(0xFF, 0xE0, 0x80))));
  btnWinClose->OnClick = [this](corvel::TImgBtn*) { btnWinCloseClick(); };
  btnWinHide->setToolTip("最小化");
  btnWinClose->setToolTip("关闭");
  // Lets a press on the label, the backdrop or the bar drag the window. The two buttons are left
  // out so that they keep their clicks.
  for (QWidget* w : {static_cast<QWidget*>(lbSpeed), shpmain, static_cast<QWidget*>(pb1)}) w->installEventFilter(this);

  // Without a tray the icon is not created, so SetTrayHint and ShowBalloonHint test the pointer
  // and still write their trace.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    TrayIcon1 = new QSystemTrayIcon(this);
    QPixmap icon(16, 16);
    icon.fill(QColor(0x3A, 0x6E, 0xA5));
    TrayIcon1->setIcon(QIcon(icon));
    QObject::connect(TrayIcon1, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason) { TrayIcon1Click(); });
    TrayIcon1->show();
  }

  // DownloadPackage runs on a worker thread, so it posts its events to this handle instead of
  // calling the widgets.
  own_window_ = compat::WidgetHandle(this, [this](HWND, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (msg == WM_UPDATER_PROGRESS) WMUpdaterProgress(wparam, lparam);
    return 0;
  });

  tmr1.setInterval(10);
  tmrCheck.setInterval(1000);
  tmrClose.setInterval(1000);
  QObject::connect(&tmr1, &QTimer::timeout, this, [this] { tmr1Timer(); });
  QObject::connect(&tmrCheck, &QTimer::timeout, this, [this] { tmrCheckTimer(); });
  QObject::connect(&tmrClose, &QTimer::timeout, this, [this] { tmrCloseTimer(); });

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
  FormCreate();
}

TfrmMain::~TfrmMain() {
  IdHTTP1.Disconnect();
}

// Last step of the constructor, since it uses the widgets made there. Only install mode creates
// install_, so InstallPackages must not be called in download mode.
void TfrmMain::FormCreate() {
  FEnglish = !SystemLocaleIsChinese();
  shpmain->setGeometry(rect());
  shpmain->lower();
  pb1->SetMin(0);
  pb1->SetPosition(0);
  lbSpeed->setText(kWaiting.In(FEnglish));
  QString title;
  if (!args_.IsDownload()) {
    package_list_.push_back(args_.SAVEFILE);
    title = kTitleUpdate.In(FEnglish);
    // The callbacks may be called from the install's worker, so each one copies its arguments into
    // a queued call; a reference to the text could be dead by the time the GUI thread runs it.
    install_ = std::make_unique<TUpdateInstall>(
        TInstallSettings{{compat::ProgramDir(), compat::WindowsDir()},
                         args_.MUTEX,
                         args_.hWnd,
                         args_.UPDATEMSG,
                         args_.EXEFILE,
                         FEnglish,
                         DeployedUpdateKey()},
        TInstallUi{
            [this](const std::string& t) { OnGuiThread([this, t] { lbSpeed->setText(QString::fromStdString(t)); }); },
            [this](const std::string& t) { OnGuiThread([this, t] { SetTrayHint(t); }); },
            [this](const std::string& t) {
              OnGuiThread([this, t] {
                SetBalloonHint(t);
                ShowBalloonHint();
              });
            },
            [this](int max, int position) {
              OnGuiThread([this, max, position] {
                pb1->SetMax(max);
                pb1->SetPosition(position);
              });
            },
            [this](int seconds) { OnGuiThread([this, seconds] { StartClose(seconds); }); }});
  } else if (FEnglish) {
    btnWinHide->setToolTip(kHintHide.English);
    btnWinClose->setToolTip(kHintClose.English);
    SetBalloonHint(kDowning.English);
    title = kTitleDownload.English;
  } else {
    SetBalloonHint(kDowning.Chinese);
    title = kTitleDownload.Chinese;
  }
  QApplication::setApplicationDisplayName(title);
  SetTitle(title);
  // The timer can fire only once the event loop runs, so the temp directory below is created
  // before the job starts.
  tmr1.start();
  std::error_code ec;
  fs::create_directories(compat::ProgramDir() / "temp", ec);
}

void TfrmMain::SetTitle(const QString& title) {
  setWindowTitle(title);
  balloon_title_ = title.toStdString();
}

// Returns without waiting, even when called on the GUI thread, so fn must own the data it uses.
// With this as the context object, calls still pending when the window is destroyed are dropped.
void TfrmMain::OnGuiThread(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TfrmMain::SetTrayHint(const std::string& hint) {
  if (TrayIcon1 != nullptr) TrayIcon1->setToolTip(QString::fromStdString(hint));
  Trace("tray hint: " + hint);
}

void TfrmMain::ShowBalloonHint() {
  if (TrayIcon1 != nullptr)
    TrayIcon1->showMessage(QString::fromStdString(balloon_title_), QString::fromStdString(balloon_hint_),
                           QSystemTrayIcon::Information);
  Trace("balloon: " + balloon_title_ + ": " + balloon_hint_);
}

// With no target window the outcome is only traced.
void TfrmMain::Report(UINT msg, WPARAM code) const {
  Trace("report " + std::to_string(code));
  if (args_.hWnd != nullptr) compat::PostMessage(args_.hWnd, msg, code, 0);
}

// StartClose(5) shows 4 after the first second and closes the window on the fifth tick, when the
// count reaches 0.
void TfrmMain::StartClose(int seconds) {
  tmrClose_Tag = seconds;
  tmrClose.start();
}

// Runs method on a worker and handles GUI events until it is done, so timers and progress messages
// can re-enter this class, even with a nested call of this method. It waits for the thread before
// returning, which is why callers may capture references. A long method therefore needs its own
// way to stop: for a download that is Disconnect.
void TfrmMain::ExecInThreadUntil(const std::function<void()>& method, const std::atomic<bool>* stop) {
  std::unique_ptr<corvel::TExecThread> thread = corvel::TExecThread::Create(method);
  while (!thread->Done() && !terminating_ && (stop == nullptr || !stop->load())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread->Terminate();
  thread->WaitFor();
  if (!thread->Error().empty()) TraceFailure("worker: " + thread->Error());
}

void TfrmMain::tmr1Timer() {
  // Must come first: the job below handles events while it runs, and a timer still ticking every
  // 10 ms would start the job again inside itself.
  tmr1.stop();
  hide();
  if (!args_.IsDownload()) {
    ExecInThreadUntil([this] { InstallPackages(package_list_); });
  } else {
    tmrCheck.start();
    // Gives the stall check a starting point, so the time spent connecting, before any byte has
    // arrived, counts towards the limit too.
    last_progress_ = std::chrono::steady_clock::now();
    ExecInThreadUntil([this] { DownloadPackage(); });
  }
  if (terminating_) QCoreApplication::exit(0);
}

int TfrmMain::InstallPackages(const std::vector<std::string>& packages) {
  return install_->InstallPackages(packages);
}

// Runs on the worker. An existing package is moved aside first, then the body and its signature
// are fetched, and the result is stored before the end message is posted.
void TfrmMain::DownloadPackage() {
  const std::string& save = args_.SAVEFILE;
  if (save.empty()) return;
  const fs::path path(save);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // Keeps the extension on the renamed file: pack.zip becomes pack.zip_, then the GUID text,
    // then .zip.
    const fs::path aside =
        path.parent_path() / (path.filename().string() + "_" + corvel::NewGuidText() + path.extension().string());
    fs::rename(path, aside, ec);  // a failed rename is ignored: the new file replaces the old one
  }
  fs::remove(SignatureFilePath(save), ec);  // it belonged to the earlier package
  TTransferEvents events;
  events.WorkBegin = [this](int64_t announced) {
    compat::PostMessage(own_window_, WM_UPDATER_PROGRESS, kWorkBegin, static_cast<LPARAM>(announced));
  };
  events.Work = [this](int64_t bytes) {
    compat::PostMessage(own_window_, WM_UPDATER_PROGRESS, kWork, static_cast<LPARAM>(bytes));
  };
  std::string error;
  bool ok = IdHTTP1.Get(args_.URL, save, events, &error);
  // A failed signature GET leaves ok true, so the package stays on disk and EndOfTransfer judges
  // it as a bad package, not as an incomplete download. The body is cleared because GetSmall may
  // have left part of it there.
  if (ok && !IdHTTP1.GetSmall(args_.URL + ".sig", kSignatureMaxBytes, kSignatureTimeout_s, &signature_body_, &error)) {
    TraceFailure("signature: " + error);
    signature_body_.clear();
  }
  if (!ok) {
    TraceFailure(error);
    fs::remove(path, ec);
  }
  // Stored before the message goes out, because EndOfTransfer reads it. An end message sent by the
  // stall check while the transfer still runs finds it not yet set.
  transfer_complete_.store(ok);
  // The end is reported once the file is closed (and gone after a failure), so the check that
  // follows never reads a file still being written.
  compat::PostMessage(own_window_, WM_UPDATER_PROGRESS, kWorkEnd, 0);
}

void TfrmMain::ComputePackageMD5() {
  computed_md5_ = FileMD5Text(args_.SAVEFILE);
}

void TfrmMain::WMUpdaterProgress(WPARAM wparam, LPARAM lparam) {
  const auto now = std::chrono::steady_clock::now();
  if (wparam == kWorkBegin) {
    // The bar counts in int, so larger sizes are clamped. A 3 GiB package gets the maximum
    // 2147483647, and since positions are clamped the same way, the bar can still reach its end.
    pb1->SetMax(static_cast<int>(std::min<LPARAM>(lparam, INT32_MAX)));
    pb1->SetMin(0);
    pb1->SetPosition(0);
    download_start_ = now;
  } else if (wparam == kWork) {
    last_progress_ = now;
    pb1->SetPosition(static_cast<int>(std::min<LPARAM>(lparam, INT32_MAX)));
    const int64_t elapsed_s = std::chrono::duration_cast<std::chrono::seconds>(now - download_start_).count();
    // Whole seconds, so nothing is shown during the first one and the division below never sees
    // zero.
    if (elapsed_s > 0) {
      // The average in KiB per second since WorkBegin, not the current rate: 10485760 bytes after
      // 4 s give 10240 / 4 = 2560. It is capped at 65535 to fit the 16-bit parameter.
      const int64_t speed = lparam / 1024 / elapsed_s;
      const std::string speed_text = corvel::FormatSpeed(static_cast<uint16_t>(std::min<int64_t>(speed, 65535)));
      lbSpeed->setText(QString::fromStdString(speed_text));
      // The maximum is 0 when the server announced no size; 1 avoids a division by zero in the
      // percentage.
      if (pb1->Max() == 0) pb1->SetMax(1);
      // Multiplied in 64 bits, since 100 times a position above about 21 million overflows an int.
      // For example, 52428800 of 209715200 gives 25.
      const int percent = static_cast<int>(static_cast<int64_t>(pb1->Position()) * 100 / pb1->Max());
      char tip[160] = {};
      std::snprintf(tip, sizeof tip, kDownloadingTip.In(FEnglish), percent, speed_text.c_str());
      SetTrayHint(tip);
    }
    ShotIfAsked();
  } else if (wparam == kWorkEnd) {
    EndOfTransfer();
  }
}

// Reached through kWorkEnd, from the worker or from the stall check. It has three outcomes: ready,
// bad package, or incomplete transfer. Each one posts its report, shows a balloon and starts the
// closing countdown.
void TfrmMain::EndOfTransfer() {
  // No progress arrives during the checks, so a running stall timer would take them for a dead
  // transfer.
  tmrCheck.stop();
  if (transfer_complete_.load() && pb1->Position() == pb1->Max()) {
    lbSpeed->setText(kChecking.In(FEnglish));
    corvel::WaitWithMessages(1000);
    const std::string save = args_.SAVEFILE;
    const std::optional<TEd25519Signature> signature = ParseSignature(signature_body_);
    ExecInThreadUntil([this, save, signature] {
      // The signature's hash reads the file beside the MD5: the two checks take the time of one.
      std::string error;
      // This thread uses error and signature by reference and writes signature_ok_, so it is
      // joined before any of them is read or goes out of scope.
      std::thread sha([&] {
        signature_ok_ = signature.has_value() && VerifyPackage(save, DeployedUpdateKey(), *signature, &error);
      });
      ComputePackageMD5();
      sha.join();
      if (!signature_ok_)
        TraceFailure("package " + save + ": " + (signature ? error : std::string("no valid signature")));
    });
    const bool md5_ok = Upper(computed_md5_) == Upper(args_.MD5);
    // The order matters: the signature file is written only after both checks passed, and
    // signature holds a value whenever signature_ok_ is true. If the write fails, the package is
    // reported as bad, so a ready report implies that the signature file was written.
    if (md5_ok && signature_ok_ && WriteSignatureFile(save, *signature)) {
      lbSpeed->setText(kCompleted.In(FEnglish));
      SetBalloonHint(kCompleted.In(FEnglish));
      Report(args_.UPDATEMSG, kReportReady);
    } else {
      if (!md5_ok) Trace("MD5 " + computed_md5_ + " differs from " + args_.MD5);
      SetBalloonHint(kDownloadError.In(FEnglish));
      Report(args_.ENDMSG, kReportBadPackage);
    }
  } else {
    SetBalloonHint(kDownloadFailure.In(FEnglish));
    // After a stall the worker may still be inside Get. This makes the transfer fail, so the
    // ExecInThreadUntil call waiting for it can finish.
    IdHTTP1.Disconnect();
    Report(args_.ENDMSG, kReportIncomplete);
  }
  ShowBalloonHint();
  StartClose(5);
}

void TfrmMain::tmrCheckTimer() {
  if (std::chrono::steady_clock::now() - last_progress_ > kStallLimit) {
    // Stopped before posting so that one stall sends one end message and not another every second.
    tmrCheck.stop();
    Trace("no progress for more than 15 s");
    compat::PostMessage(own_window_, WM_UPDATER_PROGRESS, kWorkEnd, 0);
  }
}

void TfrmMain::tmrCloseTimer() {
  // Once the countdown runs, the close button is disabled and the window closes by itself.
  btnWinClose->SetEnabled(false);
  --tmrClose_Tag;
  lbSpeed->setText(QString::fromStdString(Format(kRemain.In(FEnglish), tmrClose_Tag)));
  if (tmrClose_Tag <= 0) {
    tmrClose.stop();
    close();
  }
}

void TfrmMain::TrayIcon1Click() {
  show();
  raise();
  activateWindow();
}

void TfrmMain::btnWinHideClick() {
  hide();
}

void TfrmMain::btnWinCloseClick() {
  IdHTTP1.Disconnect();
  close();
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowBalloonHint();
  shpmain->setGeometry(rect());
}

void TfrmMain::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system. Only hides made by the program, such as the
  // one in tmr1Timer or the hide button, go on to show the balloon.
  if (event->spontaneous()) return;
  if (FEnglish)
    QApplication::setApplicationDisplayName(kTitleUpdate.English);
  else
    SetBalloonHint(kDowning.Chinese);
  ShowBalloonHint();
}

// The one way out for the button, the countdown and the window system; Qt sends this event for
// close() even while the window is hidden. Disconnect unblocks a download, terminating_ ends the
// loop in ExecInThreadUntil, and exit stops the main event loop.
void TfrmMain::closeEvent(QCloseEvent* event) {
  IdHTTP1.Disconnect();
  terminating_ = true;
  QWidget::closeEvent(event);
  QCoreApplication::exit(0);
}

void TfrmMain::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      windowHandle() != nullptr) {
    windowHandle()->startSystemMove();
    // Consumes the press, so it does not also travel up to mousePressEvent and start a second
    // move.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::ShotIfAsked() {
  // RENOVAR_SHOT_FILE (for the screenshots of the tests and the README): once half the package is
  // there, the window is shown as the tray icon's click shows it and saved as a picture.
  const char* file = std::getenv("RENOVAR_SHOT_FILE");
  if (shot_taken_ || file == nullptr || *file == '\0' || pb1->Max() <= 0 || pb1->Position() * 2 < pb1->Max()) return;
  // Set before the wait below, which handles messages: another kWork arriving meanwhile would
  // otherwise enter here again and take a second picture.
  shot_taken_ = true;
  TrayIcon1Click();
  corvel::WaitWithMessages(300);
  const bool saved = grab().save(QString::fromLocal8Bit(file), "PNG");
  Trace(std::string("screenshot ") + file + (saved ? " saved" : " failed"));
}

}  // namespace renovar
