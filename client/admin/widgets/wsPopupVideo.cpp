/*
 * Plays one camera in a small frameless window through a reader that ShowCamera creates, registers
 * with the stream manager and opens. CloseCamera undoes those steps, and runs before another
 * camera is opened, when the window closes and on destruction. The capture button and the alarm
 * timer both take snapshots from that same reader, so neither yields a picture without one. Busy
 * spans the whole of ShowCamera and blocks a nested call or a close meanwhile.
 */
#include "client/admin/widgets/wsPopupVideo.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cstdlib>
#include <filesystem>

#include "client/controls/PreviewFrame.h"
#include "client/core/SnapshotName.h"
#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/UIData.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "compat/debug.h"
#include "compat/qt/WidgetHandle.h"

namespace {

constexpr int kClientWidth = 384;
constexpr int kClientHeight = 282;
constexpr int kTitleHeight = 26;
constexpr int kBottomHeight = 30;
constexpr int kBarMs = 5000;
constexpr int kKindButton = 2;  // a snapshot of the capture button
constexpr int kKindAlarm = 4;   // a timed snapshot of an alarm
constexpr int kMakeUsingOpenStream = 12;

std::string Tr(const std::string& text) {
  return corvel::TranslateText(text);
}

// Fills the first two "%s" of a translated format in one pass. Inserted text is not scanned again,
// so a device name that itself contains "%s" comes out unchanged: "%s_%s" with "A%s" and "B" gives
// "A%s_B". A third "%s" is copied as it stands.
std::string Format2(const std::string& format, const std::string& a, const std::string& b) {
  std::string out;
  int n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && n < 2) {
      out += n++ == 0 ? a : b;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

int PopupPlayerPort(int PortBase, int Channel) {
  // The second modulo brings negative channels into 0..63, as % keeps the sign in C++: -1 gives
  // 63, and 65 gives 1. Channel 3 then gets port 131 without a port base, and 128 + 64 + 10 + 3 =
  // 205 with base 10.
  const int channel = ((Channel % kPopupChannels) + kPopupChannels) % kPopupChannels;
  return kPopupPortFirst + (PortBase >= 0 ? kPopupChannels + PortBase : 0) + channel;
}

TfrmPopupVideo::TfrmPopupVideo(TPopupVideoServices Services, QWidget* Owner)
    // With an owner a tool window of it: the window manager keeps it above the owner (a plain
    // window of a parent gets no such tie on X11).
    : QWidget(Owner, (Owner != nullptr ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint),
      Frame(this, kClientWidth, kTitleHeight),
      services_(std::move(Services)) {
  setFixedSize(kClientWidth, kClientHeight);
  pnShow = new corvel::TDisplayPanel(this, this);
  // The video takes what the title and bottom strips leave, 282 - 26 - 30 = 226 pixels high, inset
  // by one pixel at each side. ToggleFullScreen repeats this arithmetic for the new size, so
  // change both together.
  pnShow->setGeometry(1, kTitleHeight, kClientWidth - 2, kClientHeight - kTitleHeight - kBottomHeight);
  pnShow->SetColor(corvel::clBlack);
  shp1 = new QWidget(pnShow);
  shp1->setProperty("Tag", 100);
  shp1->setGeometry(pnShow->rect());
  shp1->setStyleSheet(QStringLiteral("background: black"));
  shp1->setAttribute(Qt::WA_StyledBackground);
  shp1->hide();
  auto* bottom = new QWidget(this);
  bottom->setGeometry(1, kClientHeight - kBottomHeight, kClientWidth - 2, kBottomHeight - 1);
  btnCaptureImage = new corvel::TImgBtn(bottom);
  btnCaptureImage->setGeometry(4, 3, 24, 24);
  btnCaptureImage->OnClick = [this](corvel::TImgBtn*) { actCaptureExecute(); };
  lb1 = new QLabel(bottom);
  lb1->setGeometry(34, 0, kClientWidth - 40, kBottomHeight - 1);
  tmrCap.setInterval(1000);
  QObject::connect(&tmrCap, &QTimer::timeout, this, [this] { tmrCapTimer(); });
  pnShow->OnDblClick = [this](QObject*) { pnShowDblClick(); };
  pnShow->OnMouseDown = [this](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
    if (b == Qt::LeftButton) corvel::TBorderlessFrame::StartMove(this);
  };
  // The title's picture and label and the black shape cover the widgets below them, so their mouse
  // events are caught through eventFilter.
  for (QWidget* w : {static_cast<QWidget*>(Frame.imgBack), static_cast<QWidget*>(Frame.lbTitle), shp1})
    w->installEventFilter(this);
  // Comes last because it uses the panel, button and label made above.
  FormCreate();
}

// The reader holds the video handle of pnShow, so it is closed here, while the panel still exists;
// Qt deletes child widgets later, in the base destructor.
TfrmPopupVideo::~TfrmPopupVideo() {
  tmrCap.stop();
  Busy = false;
  CloseCamera();
}

void TfrmPopupVideo::FormCreate() {
  setWindowTitle(QString::fromStdString(Tr("Popup Video")));
  Frame.lbTitle->setText(windowTitle());
  lb1->clear();
  Frame.ApplySkin();
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr) {
    QPalette p = palette();
    p.setColor(QPalette::Window, corvel::ToQColor(skin->MainColor));
    setPalette(p);
    setAutoFillBackground(true);
  }
  btnCaptureImage->setToolTip(QString::fromStdString(Tr("Capture Image")));
  const std::filesystem::path ico = std::filesystem::path(corvel::CurrentSkinFolder()) / "ico";
  corvel::TPicture glyph;
  corvel::LoadPictureFile(glyph, (ico / "21.bmp").string());
  // Without a glyph in the skin folder the button shows its caption instead.
  if (glyph.HasGraphic())
    btnCaptureImage->SetPic(glyph);
  else
    btnCaptureImage->SetCaption(QString::fromStdString(Tr("Capture Image")));
}

void TfrmPopupVideo::Bar(const std::string& Text) {
  LastBarText = Text;
  corvel::ShowMessageBar(compat::WidgetHandle(pnShow), Text, &bar_slot_, kBarMs);
}

bool TfrmPopupVideo::ShowCamera(const std::string& DeviceName, const std::string& CameraName, uint8_t Sub, int Channel,
                                int Port, const std::string& Host) {
  if (Busy) return false;
  // The alarm names its device by address (the alarm task's key): the entry of that address. The
  // camera shown is compared by that entry, which keeps its readers through a Modify.
  const TSessionPtr session = services_.DVRMgr ? services_.DVRMgr->FindDevice(Host, Port) : nullptr;
  // Sub and the names are not compared, so a call that differs only in those leaves the running
  // stream alone.
  if (Shown && reader_ && session && reader_->Session == session.get() && reader_->Channel == Channel) return false;
  // From here on every return has to clear Busy, or the window could neither show another camera
  // nor close.
  Busy = true;
  CloseCamera();
  if (!session || !services_.StreamMgr) {
    Busy = false;
    return false;
  }
  auto* reader = new TNetDVRDirect;
  reader->Attach(session.get(), PopupPlayerPort(PortBase, Channel), true);
  reader->Channel = Channel;
  reader->Host = Host;
  reader->Port = static_cast<uint16_t>(Port);
  reader->Sub = Sub;
  reader->Window = pnShow->GetVideoHandle();
  // For this make the caller's Sub gives way to the stream manager's pick, settled before the
  // reader is registered and opened.
  if (reader->Vendor == kMakeUsingOpenStream) {
    reader->Sub = static_cast<uint8_t>(services_.StreamMgr->PickOpenSubStream(reader));
    compat::OutputDebugString("[QVT] Popup Video Change substream to " + std::to_string(reader->Sub));
  }
  // Stored before the open and kept even when the request is refused, so CloseCamera releases it
  // in either case.
  reader_ = reader;
  const bool accepted =
      services_.StreamMgr->AddReader(reader) && services_.StreamMgr->OpenSubChannel(reader, false, true);
  if (!accepted)
    Bar(Format2(Tr("Watch video source %s_%s timeout! The software will automatically reconnect."), DeviceName,
                CameraName));
  Shown = true;
  // The black shape covers the panel after a refusal and is hidden again by the next accepted
  // request.
  shp1->setVisible(!accepted);
  const QString source = QString::fromStdString(Format2(Tr("Video source: %s, channel: %s"), DeviceName, CameraName));
  pnShow->setToolTip(source);
  lb1->setText(source);
  Busy = false;
  return accepted;
}

void TfrmPopupVideo::CloseCamera() {
  if (!reader_) return;
  TNetDVRDirect* reader = reader_;
  // Cleared first, so a nested call finds nothing to close and the handlers see no reader during
  // the teardown. Playing stops before the reader leaves the manager, and Host is logged before
  // the release, after which the pointer must not be used.
  reader_ = nullptr;
  reader->StopPlay();
  if (services_.StreamMgr) services_.StreamMgr->RemoveReader(reader);
  compat::OutputDebugString("alarm close:" + reader->Host);
  if (services_.StreamMgr) {
    services_.StreamMgr->ReleaseReader(reader);
  } else {
    delete reader;
  }
  if (pnShow->Surface()) pnShow->Surface()->Clear();
  pnShow->update();
}

// A new positive count starts the series over; the first snapshot comes one second later, not at
// once.
void TfrmPopupVideo::StartCaptures(int Count) {
  if (Count <= 0) return;
  CapCount = Count;
  tmrCapTag = 0;
  tmrCap.start();
}

void TfrmPopupVideo::tmrCapTimer() {
  if (!reader_) return;
  // Stopped during the capture and restarted after it, so the next second counts from the end of
  // this snapshot. A failed capture uses up a turn too: with CapCount 3 the tag goes 1, 2, 3 and
  // the third tick does not restart the timer. A tick without a reader returns earlier and uses up
  // none.
  tmrCap.stop();
  std::string index_path;
  const std::string file = corvel::MakeSnapshotName(*reader_, kKindAlarm, &index_path);
  // The index row is added only once the picture has been taken, so a failed capture leaves no
  // row.
  if (!file.empty() && reader_->CapturePicture(file))
    corvel::AddSnapshotRow(reader_->Host, reader_->Channel, kKindAlarm, index_path);
  ++tmrCapTag;
  if (tmrCapTag < CapCount) tmrCap.start();
}

void TfrmPopupVideo::actCaptureExecute() {
  if (!services_.DiskServiceRunning || !services_.DiskServiceRunning()) {
    Bar(Tr("Disk service did not start, please reinstall!"));
    return;
  }
  if (!Shown || !reader_) return;
  // A name of its own for every capture, so two in one second never overwrite each other.
  std::string index_path;
  const std::string file = corvel::MakeSnapshotName(*reader_, kKindButton, &index_path);
  if (!file.empty() && reader_->CapturePicture(file)) {
    corvel::AddSnapshotRow(reader_->Host, reader_->Channel, kKindButton, index_path);
    Bar(Tr("Capture image success") + "!");
  } else {
    Bar(Tr("Capture image failed") + "!");
  }
}

void TfrmPopupVideo::pnShowDblClick() {
  ToggleFullScreen();
}

void TfrmPopupVideo::ToggleFullScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect monitor = screen->geometry();
  // The width alone tells the two states apart: a difference of more than 9 pixels counts as the
  // small window, whose bounds are saved for the way back.
  if (std::abs(width() - monitor.width()) > 9) {
    saved_bounds_ = geometry();
    // The fixed size has to change first, since Qt holds setGeometry to the widget's minimum and
    // maximum size and would keep the old one.
    setFixedSize(monitor.size());
    setGeometry(monitor);
  } else if (saved_bounds_.isValid()) {
    setFixedSize(saved_bounds_.size());
    setGeometry(saved_bounds_);
  }
  // No layout manages these children, so each is placed again by hand for the new width and
  // height.
  Frame.pnTitle->setGeometry(0, 0, width(), kTitleHeight);
  Frame.imgBack->setGeometry(Frame.pnTitle->rect());
  Frame.imgBtnClose->move(width() - 24, Frame.imgBtnClose->y());
  pnShow->setGeometry(1, kTitleHeight, width() - 2, height() - kTitleHeight - kBottomHeight);
  shp1->setGeometry(pnShow->rect());
  lb1->parentWidget()->setGeometry(1, height() - kBottomHeight, width() - 2, kBottomHeight - 1);
}

void TfrmPopupVideo::closeEvent(QCloseEvent* event) {
  // Never while ShowCamera runs: the reader it makes would be left behind.
  if (Busy) {
    event->ignore();
    return;
  }
  tmrCap.stop();
  CloseCamera();
  // CloseCamera leaves Shown alone because ShowCamera calls it too, between two cameras.
  Shown = false;
  event->accept();
}

void TfrmPopupVideo::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimising closes the window instead.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // The minimised state is removed before closing, so a later show does not bring the window
    // back minimised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    close();
  }
}

void TfrmPopupVideo::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  Frame.Paint(this);
}

bool TfrmPopupVideo::eventFilter(QObject* Watched, QEvent* Event) {
  // A double click on shp1 is not consumed here: Qt hands a mouse event the widget ignores to its
  // parent, pnShow, which has its own double-click handler.
  if (Event->type() == QEvent::MouseButtonDblClick && Watched != shp1) {
    ToggleFullScreen();
    return true;
  }
  if (Event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    corvel::TBorderlessFrame::StartMove(this);
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}
