#pragma once
// TfrmRemotePlay: the modal window for the files a device keeps itself. It lists one channel's
// recordings of a day, plays the chosen one in its video panel through an HX player port (the
// 16-byte "HXVS" header, then the device's blocks), moves to the next file after 10 s without
// data, captures pictures, and copies the playing stream into a local file.
//
// The device side (search and playback of a file) is a TRemoteFileSource. Download files are
// named "<folder>/<host>/<YYYY-MM-DD HHMMSS> ch<NN>.mpg" after the file's start and the channel;
// a name already taken gets " (n)" before the extension, so no earlier download is ever replaced.
// Captures are named and indexed with the selected channel.
//
// Threads. The window is the UI thread's. A search runs on a thread of its own while the UI
// thread shows the wait overlay and keeps handling events. The source delivers a playing file's
// blocks on its own thread: they go to the player port and the download file under data_lock_,
// and set the check mark (atomic), so the UI thread's timer sees 10 s without data.

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/controls/ImgTrackBar.h"
#include "client/controls/KvStdCtrls.h"
#include "client/controls/PreviewFrame.h"
#include "client/sessions/RemotePlayback.h"
#include "compat/message.h"
#include "plugins/common/PluginInterface.h"

class TRPCBase;

namespace corvel {

inline constexpr UINT WM_REMOTE_PLAY_NEXT = 11024;
inline constexpr uint32_t kRemoteNoDataMs = 10000;

// The device side of the remote playback window. Search and Play are called off the UI thread;
// OnData runs on the source's thread and must return quickly.
class TRemoteFileSource {
 public:
  virtual ~TRemoteFileSource() = default;
  virtual bool LoggedIn() const = 0;
  // The session's make code (12 and 32 list their files).
  virtual int Make() const = 0;
  // The files of the channel (0-based) in the range: their number and records; -1 on failure.
  // RecType 0 all, 1 alarm; Protocol the make of the protocol box (0 default, 28 TA).
  virtual int Search(int Channel, int RecType, int Protocol, const SYSTEMTIME& From, const SYSTEMTIME& To,
                     std::vector<TPluginFindRecord>* Records) = 0;
  // Starts playing a file: its stream's blocks (after the header) go to OnData until Stop. A
  // handle > 0, or <= 0 when it did not start.
  virtual int Play(const TPluginFindRecord& Record, std::function<void(const uint8_t*, size_t)> OnData) = 0;
  virtual bool Pause(int Handle, bool On) = 0;
  // After it returns OnData runs no more.
  virtual void Stop(int Handle) = 0;
};

class TfrmRemotePlay : public QDialog {
 public:
  // Source: the device side (not owned; outlives the window).
  explicit TfrmRemotePlay(TRemoteFileSource* Source, QWidget* parent = nullptr);
  ~TfrmRemotePlay() override;

  HWND Handle();

  void Search();
  void PlaySelected();
  void PauseResume();
  void StopPlay();
  void Capture();
  void DownloadClick();
  // The check timer's pass (tmrCheck's body).
  void CheckPass();

  std::string HostText;  // set by the main window before showing
  // Make 12: each checked row's device file, size and local ".pes" name.
  std::function<void(QObject* Sender, const std::string& DeviceFile, uint32_t Size, const std::string& LocalName)>
      OnDownload;
  std::function<bool(const std::string& Text)> Confirm;
  std::function<std::string(const std::string& Title)> ChooseFolder;

  int CurrentIndex() const { return current_; }
  bool Playing() const { return playing_; }
  std::string DownloadFile() const;  // the open download file's name; empty when none
  uint64_t BlocksIn() const { return blocks_in_.load(); }
  static bool PlaybackInProgress();

  QFrame* pnTitle = nullptr;
  QLabel* imgBack = nullptr;
  QLabel* lbTitle = nullptr;
  TImgBtn* imgBtnClose = nullptr;
  TDisplayPanel* Display = nullptr;
  TPlayProgress* tbProcess = nullptr;
  TImgBtn* imgbtnPlay = nullptr;
  TImgBtn* imgbtnPause = nullptr;
  TImgBtn* imgbtnStop = nullptr;
  TImgBtn* imgbtnCapture = nullptr;
  TImgBtn* imgbtnDownload = nullptr;
  QLabel* lbState = nullptr;
  QComboBox* cbbRType = nullptr;
  QDateEdit* dtpTime = nullptr;
  QComboBox* cbbChannel = nullptr;
  QComboBox* cmbVendor = nullptr;
  TImgBtn* imgbtnSearch = nullptr;
  QLabel* lbCount = nullptr;
  QTreeWidget* lvFile = nullptr;
  QComboBox* cbbTime = nullptr;  // hidden
  QTimer* tmrCheck = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
  void EnableControls(bool On);
  void OnData(const uint8_t* Bytes, size_t Length);
  bool OpenDownloadFile();
  void CloseDownloadFile();
  void AddRow(const TPluginFindRecord& Record, int Number);

  TRemoteFileSource* source_ = nullptr;
  std::vector<TPluginFindRecord> records_;
  int current_ = 0;
  uint32_t size_ = 0;
  int length_seconds_ = 0;
  int play_handle_ = -1;
  bool playing_ = false;
  bool paused_ = false;
  std::string download_folder_;
  std::unique_ptr<TRPCBase> player_;
  std::atomic<uint32_t> check_mark_{0};  // GetTickCount of the last block; 0 = off
  std::atomic<uint64_t> blocks_in_{0};
  mutable std::mutex data_lock_;
  bool is_player_open_ = false;    // guarded by data_lock_
  std::FILE* download_ = nullptr;  // guarded by data_lock_
  std::string download_name_;      // guarded by data_lock_
  HWND hwnd_ = nullptr;
};

// The device side over a Hik session's login (makes 12 and 32): the search through the Hik
// SDK's file search as 292-byte records; the playback of a file through TRemotePlayback, whose
// blocks (the device's frames behind HXVF headers) reach OnData on the SDK's reader thread.
class THikFileSource : public TRemoteFileSource {
 public:
  THikFileSource(int LoginHandle, int Make) : login_(LoginHandle), make_(Make) {}
  bool LoggedIn() const override { return login_ >= 0; }
  int Make() const override { return make_; }
  int Search(int Channel, int RecType, int Protocol, const SYSTEMTIME& From, const SYSTEMTIME& To,
             std::vector<TPluginFindRecord>* Records) override;
  int Play(const TPluginFindRecord& Record, std::function<void(const uint8_t*, size_t)> OnData) override;
  bool Pause(int Handle, bool On) override;
  void Stop(int Handle) override;

 private:
  int login_;
  int make_;
  remoteplay::TRemotePlayback playback_;  // the device's playback: HXVF frames of its file
};

}  // namespace corvel
