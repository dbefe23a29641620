#pragma once
// TfrmMain: the updater's small borderless status window (437 x 35) that both modes share: the
// progress bar pb1, the status label lbSpeed, the hide and close buttons, the tray icon (where the
// platform has a tray) and the three timers: tmr1 starts the work once, tmrCheck watches the
// download for a stall, tmrClose counts down to the end of the program.
//
// Threads: the window, its timers and its handlers run on the GUI thread. The work of each mode
// (the download, the MD5 and signature check, the install) runs on one worker thread at a time
// through ExecInThreadUntil, while the GUI thread keeps handling events. The worker touches no
// widget: the transfer's events are posted to the window's compat handle as WM_UPDATER_PROGRESS,
// and every change the install makes to the label, the bar or the tray is queued to the GUI
// thread.
//
// Every balloon the window shows and every tray hint it sets is also written as a trace line
// ("balloon: <title>: <text>", "tray hint: <text>"), so that where no tray exists (a server, a
// virtual X display) what the user would have seen stays visible.

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/KvImgProgressBar.h"
#include "client/controls/KvStdCtrls.h"
#include "compat/types.h"
#include "tools/renovar/HttpDownload.h"
#include "tools/renovar/UpdateInstall.h"
#include "tools/renovar/UpdaterArgs.h"

namespace renovar {

class TfrmMain : public QWidget {
 public:
  explicit TfrmMain(TUpdaterArgs args);
  ~TfrmMain() override;

  // Runs the method on a TExecThread while this thread handles its events, until the method is
  // done, the application is terminating or *stop (when given) is set; then tells the thread to
  // terminate, waits for it and frees it.
  void ExecInThreadUntil(const std::function<void()>& method, const std::atomic<bool>* stop = nullptr);

  // The download mode's steps (worker thread): the transfer, and the MD5 of SAVEFILE.
  void DownloadPackage();
  void ComputePackageMD5();
  // Install mode (worker thread): the outcome code of the install of the package list.
  int InstallPackages(const std::vector<std::string>& packages);

  // What the window shows, for tests and screenshots.
  QString StatusText() const { return lbSpeed->text(); }
  const std::string& BalloonHint() const { return balloon_hint_; }
  bool English() const { return FEnglish; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void tmr1Timer();
  void tmrCheckTimer();
  void tmrCloseTimer();
  void TrayIcon1Click();
  void btnWinHideClick();
  void btnWinCloseClick();
  void WMUpdaterProgress(WPARAM wparam, LPARAM lparam);
  void EndOfTransfer();

  void SetTitle(const QString& title);
  void SetTrayHint(const std::string& hint);
  void SetBalloonHint(const std::string& hint) { balloon_hint_ = hint; }
  void ShowBalloonHint();
  void StartClose(int seconds);
  void Report(UINT msg, WPARAM code) const;
  void ShotIfAsked();
  // Runs fn on the GUI thread (queued); callable from the worker.
  void OnGuiThread(std::function<void()> fn);

  const TUpdaterArgs args_;
  bool FEnglish = true;
  std::string computed_md5_;                    // written by ComputePackageMD5's worker, read after it ended
  bool signature_ok_ = false;                   // as computed_md5_
  std::string signature_body_;                  // written by DownloadPackage before it posts kWorkEnd
  std::atomic<bool> transfer_complete_{false};  // DownloadPackage's result, set before kWorkEnd
  std::vector<std::string> package_list_;       // install mode: SAVEFILE
  std::chrono::steady_clock::time_point download_start_{};
  std::chrono::steady_clock::time_point last_progress_{};
  std::string balloon_hint_;
  std::string balloon_title_;
  bool terminating_ = false;
  bool shot_taken_ = false;

  THttpClient IdHTTP1;
  HWND own_window_ = nullptr;  // this window's compat handle, the target of WM_UPDATER_PROGRESS
  std::unique_ptr<TUpdateInstall> install_;

  corvel::TKvImgProgressBar* pb1 = nullptr;
  QLabel* lbSpeed = nullptr;
  corvel::TImgBtn* btnWinHide = nullptr;
  corvel::TImgBtn* btnWinClose = nullptr;
  QWidget* shpmain = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;  // null where the platform has no tray
  QTimer tmr1, tmrCheck, tmrClose;
  int tmrClose_Tag = 0;
};

// Whether the system's default locale is Chinese (PRC): LC_ALL, else LC_MESSAGES, else LANG
// names zh_CN.
bool SystemLocaleIsChinese();

}  // namespace renovar
