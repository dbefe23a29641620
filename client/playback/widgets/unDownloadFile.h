#pragma once
// TfrmFileDownload: copies one camera's recordings of a time range of one day from its device to
// a local folder, with a progress bar and the transfer speed; TDownThread does the work. The
// playback page makes it on first use from "Backup" when its window plays from a device, fills in
// the camera and shows it.
//
// A download is one file in the target folder named after its start ("YYYY-MM-DD HH-MM-SS.MPG");
// a file of that name already there is kept and the new one takes " (n)" before the extension.
// A download that fails or is cancelled leaves no file of its own behind.
//
// Threads: the window is the UI thread's. TDownThread logs in, starts the device's download and
// polls its position every 200 ms; it never touches a widget: its texts go to the UI thread as
// queued calls and its progress as WM_DOWNLOAD_PROGRESS (lParam = percent). The closing and shown
// flags, set on the UI thread and polled by the thread, and the downloading and done flags, set
// by the thread, are atomic.

#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/KvImgProgressBar.h"
#include "client/controls/KvStdCtrls.h"
#include "client/sessions/PlayerCore.h"
#include "compat/message.h"

class TRPCBase;

namespace corvel {

inline constexpr UINT WM_DOWNLOAD_PROGRESS = 4024;

class TfrmFileDownload;

class TDownThread {
 public:
  explicit TDownThread(TfrmFileDownload* Owner);
  ~TDownThread();  // joins
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

 private:
  TfrmFileDownload* owner_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

class TfrmFileDownload : public QWidget {
 public:
  explicit TfrmFileDownload(QWidget* parent = nullptr);
  ~TfrmFileDownload() override;

  HWND Handle();

  void SetTimeMode(bool On);
  bool IsSameCamera(const std::string& Host, int Port, int Channel) const;
  // True: a new worker (a running one is stopped first); false: the worker is stopped.
  void StartWorker(bool Start);
  void SetShown(bool Flag) { shown_.store(Flag); }
  void SetClosing(bool Flag) { closing_.store(Flag); }
  bool Downloading() const { return downloading_.load(); }
  bool Done() const { return done_.load(); }
  // lbDown's click: start, or (asking first while the worker runs) cancel.
  void lbDownClick();

  // The camera (set by the playback page).
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Password;
  uint8_t Channel = 0;
  uint8_t Make = 0;
  int ModeValue = 2;                     // 2: a time-range download
  std::vector<std::string> SourceFiles;  // file-list mode; nothing fills it
  std::string TargetFolder;
  int FilesCopied = 0;
  // The file the last download wrote (empty when none).
  std::string LastFile() const;

  // The driver a download by time uses for a make: the TA driver for 28, else the Hik one.
  std::function<std::unique_ptr<TRPCBase>(uint8_t Make)> MakeDriver;
  std::function<bool(const std::string& Text)> Confirm;

  QFrame* pnTitle = nullptr;
  QLabel* imgBack = nullptr;
  QLabel* lbTitle = nullptr;
  TImgBtn* imgBtnClose = nullptr;
  QDateEdit* dpSelDate = nullptr;
  QTimeEdit* dpSelTime = nullptr;
  QTimeEdit* dpSelTime1 = nullptr;
  QLineEdit* edPath = nullptr;
  TImgBtn* btnSelPath = nullptr;
  TKvLabel* lbFile = nullptr;
  TKvLabel* lbFileName = nullptr;
  TKvLabel* lbBps = nullptr;
  QFrame* pn1 = nullptr;
  TKvImgProgressBar* pbMain = nullptr;
  TKvLabel* lbDown = nullptr;
  QTimer* tmr2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TDownThread;
  LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
  // The thread's work.
  void Download(TDownThread* Thread);
  bool DownloadByTimeRange(TDownThread* Thread, const std::string& File, compat::TDateTime Start,
                           compat::TDateTime End);
  // A text for a label, from any thread.
  void SetText(TKvLabel* Label, const std::string& Text);
  void Finished(bool Ok);

  std::unique_ptr<TDownThread> worker_;
  std::unique_ptr<playercore::TFileServer> file_server_;
  std::atomic<bool> downloading_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> shown_{false};
  std::atomic<bool> done_{false};
  bool is_time_mode_ = true;
  bool is_active_ = false;  // lbDown's tag: a download was started and not yet cancelled
  compat::TDateTime start_time_ = 0;
  // Set on the UI thread before the worker starts, read by it.
  compat::TDateTime range_start_ = 0;
  compat::TDateTime range_end_ = 0;
  std::string target_;
  std::string last_file_;  // written by the worker before it ends; read after Done
  bool is_dragging_ = false;
  QPoint drag_start_;
  HWND hwnd_ = nullptr;
};

}  // namespace corvel
