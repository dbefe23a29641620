#pragma once
// TfrmPopupVideo: the small borderless window that shows one camera's live video outside the
// preview frame (client 384 x 282), opened by an alarm's popup-video linkage and by a double
// click on an e-map camera. It plays the camera through a stream reader of its own, registered
// with the stream manager (so it shares the device stream with the cells that show the camera),
// takes snapshots with its capture button (kind 2) or once a second for an alarm (kind 4, the
// count the linkage gives), and can cover its monitor.
//
// Player ports: a live cell's reader takes the port of its cell index (0..80). A popup's reader
// takes PopupPlayerPort: kPopupPortFirst + channel for the alarm popup (no port base), and above
// kPopupPortFirst + kPopupChannels for a popup given a port base (the e-map's uses 10), so no
// popup port is ever a cell's, and the two popups' ports never meet either. Channels are taken
// modulo kPopupChannels.
//
// Threads: everything runs on the GUI thread; the open's result comes through the stream
// manager's OnOpened on its open thread (the main window's handler), never here.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "client/core/widgets/BorderlessFrame.h"

class QLabel;
class TDVRMgr;
class TNetDVRDirect;
class TStreamMgr;
namespace corvel {
class TDisplayPanel;
}

// What the window uses of the main window's managers (they outlive it).
struct TPopupVideoServices {
  TDVRMgr* DVRMgr = nullptr;
  TStreamMgr* StreamMgr = nullptr;
  // Whether the disk manager runs (none, or false: the capture button says it did not start).
  std::function<bool()> DiskServiceRunning;
};

inline constexpr int kPopupPortFirst = 128;
inline constexpr int kPopupChannels = 64;
// The player port of a popup's reader for the channel (0-based).
int PopupPlayerPort(int PortBase, int Channel);

class TfrmPopupVideo : public QWidget {
 public:
  // With an Owner, a tool window of the owner's (kept above it, gone with it).
  explicit TfrmPopupVideo(TPopupVideoServices Services, QWidget* Owner = nullptr);
  ~TfrmPopupVideo() override;  // FormDestroy: the camera is closed

  // Shows a camera: true when the stream was requested. False while ShowCamera runs, for the
  // camera already shown (a repeated alarm does not restart it), and when no session of the host
  // and port exists; a request the stream manager refuses shows the black shape and a bar.
  bool ShowCamera(const std::string& DeviceName, const std::string& CameraName, uint8_t Sub, int Channel, int Port,
                  const std::string& Host);
  // Count snapshots, one a second (0: none).
  void StartCaptures(int Count);
  void CloseCamera();

  // Handlers, named as the window's events.
  void actCaptureExecute();
  void tmrCapTimer();
  void pnShowDblClick();

  TNetDVRDirect* Reader() const { return reader_; }
  int PortBase = -1;
  bool Shown = false;
  bool Busy = false;
  int CapCount = 0;

  corvel::TBorderlessFrame Frame;
  corvel::TDisplayPanel* pnShow = nullptr;
  QWidget* shp1 = nullptr;  // Tag 100: shown when no video can come
  corvel::TImgBtn* btnCaptureImage = nullptr;
  QLabel* lb1 = nullptr;
  QTimer tmrCap;
  int tmrCapTag = 0;
  // The text of the last message bar shown over the video (also when the notice library is not
  // bound and nothing could be shown).
  std::string LastBarText;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FormCreate();
  void Bar(const std::string& Text);
  void ToggleFullScreen();

  TPopupVideoServices services_;
  TNetDVRDirect* reader_ = nullptr;
  QRect saved_bounds_;
  intptr_t bar_slot_ = 0;
};
