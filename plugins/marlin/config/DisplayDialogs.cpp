/*
 * Lets the user place privacy covers over a still picture and drag a channel's two texts inside a
 * rectangle standing for the picture. The cover dialog captures a frame from the live stream, puts
 * the areas of the record over it and reads their rectangles back as it closes; its caller takes
 * the result after OK. The text dialog edits a copy of the record and writes the two text blocks
 * to the caller's memory on any close. Both convert between pixels and 1/8192 units, so a
 * rectangle must be placed before it is read back.
 */
#include "plugins/marlin/config/DisplayDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "compat/codepage.h"
#include "plugins/marlin/config/NewCtrl.h"
#include "plugins/marlin/config/RemoteConfigDlg.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

constexpr int kFirstArea = 1634;
constexpr int kMovableAreas = 4;
// Widget fields of a cover area (28 bytes at 28 x i).
constexpr size_t kLeft = 8, kTop = 12, kRight = 16, kBottom = 20, kOn = 25;

size_t AreaAt(int k) {
  return static_cast<size_t>(k) * 28;
}

}  // namespace

CCoverCanvasPage::CCoverCanvasPage(QWidget* parent) : QWidget(parent) {
  setObjectName("177");
  // The first four areas are frames the user can move, the others plain labels that stay where the
  // record puts them. They share one run of ids, 1634 to 1641, so Area() finds both kinds alike.
  // Each starts hidden until PlaceAreas.
  for (int k = 0; k < kMaxCovers; ++k) {
    QWidget* area = nullptr;
    if (k < kMovableAreas) {
      auto* frame = new CNewCtrl(this);
      frame->setWindowTitle(QString::number(k + 1));
      area = frame;
    } else {
      auto* label = new QLabel(QString::number(k + 1), this);
      label->setAlignment(Qt::AlignCenter);
      label->setStyleSheet("background: rgba(0,0,0,96); color: white; border: 1px solid white;");
      area = label;
    }
    area->setObjectName(QString::number(kFirstArea + k));
    area->hide();
  }
  TranslateWindow(this);
}

QWidget* CCoverCanvasPage::Area(int k) const {
  return Ctl(this, kFirstArea + k);
}

// Copies 360 bytes, so the caller's record must be at least that long; a null pointer keeps the
// record already held.
void CCoverCanvasPage::SetRecord(const uint8_t* record) {
  if (record) std::memcpy(record_.data(), record, kOverlayRecord);
}

// Opens the channel's stream, waits, captures a bitmap into the Picture folder under the current
// directory, and loads it as the background. The work fills locals by reference, and they are read
// right after the exchange, so it has to be finished by then.
void CCoverCanvasPage::TakeSnapshot(CRemoteConfigDlg* shell, int wait_ms) {
  const QString folder = QDir::current().absoluteFilePath("Picture");
  QDir().mkpath(folder);
  path_ = (folder + "/" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".bmp").toStdString();
  const LONG login = shell ? shell->LoginId() : 0;
  LONG handle = 0;
  BOOL captured = FALSE;
  auto work = [&] {
    const NETSDK_CLIENTINFO client{channel_, 0, 0, 0, 0};
    handle = NetSdkRealPlay(login, &client);
    if (handle <= 0) return;
    // The stream needs a while to bring its first key frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    captured = NetSdkCapturePlayPicture(handle, path_.c_str());
    if (captured != 1) NetSdkGetLastError();
    // Stops the stream whether or not the capture worked; only a stream that never opened skips
    // this.
    NetSdkStopRealPlay(handle, 0);
  };
  if (shell) {
    shell->Exchange(work);
  } else {
    RunOnWorker(work);
  }
  if (handle <= 0) {
    ShowMessage(this, "handle is illegal!");
  } else if (captured != 1) {
    ShowMessage(this, "fail!!");
  }
  // Loading a file that is not there leaves a null picture, and paintEvent then draws nothing; the
  // areas can still be edited.
  picture_.load(QString::fromStdString(path_));
  update();
}

// Scales the record's units to the canvas size: on a canvas of 724 by 590, a left of 2048 becomes
// 181 and a top of 4096 becomes 295. Areas from count_ on are not touched and stay hidden.
void CCoverCanvasPage::PlaceAreas() {
  const double W = width(), H = height();
  for (int k = 0; k < count_; ++k) {
    const size_t a = AreaAt(k);
    auto px = [&](size_t at, double size) { return static_cast<int>(GetI32(record_, a + at) * size / kPositionUnits); };
    const QPoint tl(px(kLeft, W), px(kTop, H));
    const QPoint br(px(kRight, W), px(kBottom, H));
    QWidget* area = Area(k);
    area->setGeometry(QRect(tl, QSize(br.x() - tl.x(), br.y() - tl.y())));
    area->setVisible(record_[a + kOn] != 0);
  }
}

void CCoverCanvasPage::StoreAreas() {
  const double W = width(), H = height();
  // A canvas without a size would mean dividing by zero below, so the record is left as it is.
  if (W <= 0 || H <= 0) return;
  for (int k = 0; k < count_; ++k) {
    const QRect r = Area(k)->geometry();
    const size_t a = AreaAt(k);
    auto units = [&](int px, double size) { return static_cast<int32_t>(px / size * kPositionUnits); };
    PutI32(record_, a + kLeft, units(r.left(), W));
    PutI32(record_, a + kTop, units(r.top(), H));
    // left + width, not QRect::right(), which is one pixel less and would shrink the area with
    // each pass through PlaceAreas.
    PutI32(record_, a + kRight, units(r.left() + r.width(), W));
    PutI32(record_, a + kBottom, units(r.top() + r.height(), H));
  }
}

void CCoverCanvasPage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.drawImage(rect(), picture_);
}

CCoverSettingDlg::CCoverSettingDlg(CRemoteConfigDlg* shell, QWidget* parent) : QDialog(parent), shell_(shell) {
  setObjectName("176");
  setWindowTitle("ConfigEncode.CoverSetting");
  setFixedSize(724, 640);
  auto* ok = AddButton(this, 1, "OneClick.OK", {500, 600, 100, 28});
  auto* cancel = AddButton(this, 2, "OneClick.Cancel", {610, 600, 100, 28});
  TranslateWindow(this);
  // Created after the buttons because its height comes from them: 600 - 10 = 590.
  canvas_ = new CCoverCanvasPage(this);
  // The canvas: the client area from its top to 10 pixels above the buttons.
  canvas_->setGeometry(0, 0, width(), ok->y() - 10);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Hides the areas, takes the picture and places the areas before the dialog opens. done() stores
// whatever rectangles the areas have, so skipping PlaceAreas would overwrite the record with
// unplaced ones. Once the stream opens, the call takes at least the snapshot wait.
int CCoverSettingDlg::exec() {
  for (int k = 0; k < kMaxCovers; ++k) {
    if (QWidget* area = canvas_->Area(k)) area->setVisible(false);
  }
  canvas_->TakeSnapshot(shell_, wait_ms_);
  canvas_->PlaceAreas();
  return QDialog::exec();
}

void CCoverSettingDlg::done(int result) {
  // The rectangles reach the record as the dialog closes, whichever way; the page keeps them
  // only after OK.
  canvas_->StoreAreas();
  QDialog::done(result);
}

// target_ is a view of the caller's record, which must outlive the dialog; the edits go to copy_.
CTitlePositionDlg::CTitlePositionDlg(std::span<uint8_t> record, QWidget* parent)
    : QDialog(parent), target_(record), copy_(record.begin(), record.end()) {
  setObjectName("175");
  setWindowTitle("OneClick.Setting");
  resize(428, 310);
  TranslateWindow(this);
  // QRect's corner is inclusive, hence the extra -1: 428 by 310 leaves a picture of 408 by 250
  // pixels.
  inner_ = QRect(QPoint(10, 10), QPoint(width() - 10 - 1, height() - 50 - 1));
  for (int id : {1630, 1629}) {
    auto* label = new CNewCtrl(this);
    label->setObjectName(QString::number(id));
    label->SetResizable(false);
    label->SetBounds(inner_.left(), inner_.top(), inner_.right() + 1, inner_.bottom() + 1);
    label->setCursor(Qt::SizeAllCursor);
    auto* text = new QLabel(label);
    text->setObjectName("text");
    // Lets mouse presses on the text through to the label beneath, which does the dragging.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
}

CNewCtrl* CTitlePositionDlg::TitleLabel() const {
  return Ctl<CNewCtrl>(this, 1630);
}

CNewCtrl* CTitlePositionDlg::StampLabel() const {
  return Ctl<CNewCtrl>(this, 1629);
}

// Sizes a label by the byte count of its GB2312 text and places it from the widget's units. The 20
// characters of the time stamp at 8 pixels make 160. A stored x of 4096 gives 204; 8000 gives 398,
// which would run past the right edge at 418, so x becomes 258.
void CTitlePositionDlg::Place(CNewCtrl* label, uint32_t widget, const QString& text, int char_width) {
  if (copy_.size() < widget + kWidget) return;
  label->setVisible(copy_[widget + 25] != 0);
  const int w = inner_.width(), h = inner_.height();
  const int width = char_width * static_cast<int>(compat::Utf8ToGb2312(text.toStdString()).size()), height = 24;
  // From the dialog's corner, as the device places them; kept inside the picture.
  int x = static_cast<int>(GetI32(copy_, widget + 8) * (1.0 / 8192) * w);
  int y = static_cast<int>(GetI32(copy_, widget + 12) * (1.0 / 8192) * h);
  const int right = inner_.left() + w, bottom = inner_.top() + h;
  if (right - x <= width) x = right - width;
  if (bottom - y <= height) y = bottom - height;
  label->setGeometry(x, y, width, height);
  auto* t = label->findChild<QLabel*>("text");
  t->setText(text);
  t->setGeometry(0, 0, width, height);
}

void CTitlePositionDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Places the labels on the first show only; showing the dialog again must not undo a drag.
  if (placed_) return;
  placed_ = true;
  Place(TitleLabel(), kTitle, GetText(copy_, kTitleText, 360 - kTitleText), 16);
  const QDateTime now = QDateTime::currentDateTime();
  Place(StampLabel(), kStamp, now.toString("yyyy-MM-dd  HH:mm:ss"), 8);
}

// The reverse of Place: x = 204 in a picture 408 wide gives 4096 again. Only the position is
// written, since size and text cannot change here.
void CTitlePositionDlg::Read(CNewCtrl* label, uint32_t widget) {
  if (copy_.size() < widget + kWidget) return;
  const QPoint at = label->geometry().topLeft();
  PutI32(copy_, widget + 8, static_cast<int32_t>(static_cast<double>(at.x()) / inner_.width() * 8192));
  PutI32(copy_, widget + 12, static_cast<int32_t>(static_cast<double>(at.y()) / inner_.height() * 8192));
}

void CTitlePositionDlg::done(int result) {
  // The labels are read back only once they were placed (a dialog never shown moves nothing).
  if (placed_) {
    Read(TitleLabel(), kTitle);
    Read(StampLabel(), kStamp);
    // Only the two 28-byte blocks go back, so the covers and the title text in the caller's record
    // stay as they are.
    if (target_.size() >= kStamp + kWidget) {
      std::copy_n(copy_.begin() + kTitle, kWidget, target_.begin() + kTitle);
      std::copy_n(copy_.begin() + kStamp, kWidget, target_.begin() + kStamp);
    }
    placed_ = false;
  }
  QDialog::done(result);
}

}  // namespace marlin
