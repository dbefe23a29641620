#pragma once
// The players of the playback windows. TPlayer wraps one player port or remote-playback driver
// (a TRPCBase) chosen by make code and by whether the files lie on the device; TPlayerMgr keeps
// one TPlayer per playback window and swaps it when a window turns to another make;
// TPlayChannel and TPlayChannels hold each window's list of files; TFileServer keeps the record
// download window's playback cache folder.
//
// Driver choice (TPlayer(make, remote)):
//   make 0, 5        local THikRPC, remote THikDPC
//   make 1           TDHRPC
//   make 6, 10, 31   THXRPC
//   make 18          local TXMRPC, remote TXMDPC (the XM plug-in bound first)
//   any other make   THikRPC
// The remote flag matters only for 0, 5 and 18. The local player window passes 10 for 6, 12
// and 32.
//
// Threads: every class here belongs to the thread of the window that owns it (the UI thread),
// except that a TPlayer may be handed to one worker at a time (an open thread) while the UI
// thread leaves it alone. Nothing here takes a lock. The drivers' own callbacks (file end) post
// (NotifyMessage, wParam = the driver's port) to the notify window; TPlayerMgr::PlayerOfPort
// finds the player such a message names.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/sessions/RealPlayCore.h"

namespace playercore {

// One file of a playback window, filled by the window. Not the index row of the same name.
struct TFileData {
  std::string File;  // path of a local file, or the synthesized name of a device file
  int32_t Channel = 0;
  std::string Host;
  int32_t Port = 0;
  std::string Password;
  std::string User;
  std::string DeviceFileName;
  rpc::TDateTime Start = 0;
  rpc::TDateTime End = 0;
  uint8_t Make = 0;
};

// The files of one playback window.
class TPlayChannel {
 public:
  std::vector<std::unique_ptr<TFileData>> Files;
  int CurrentFile = 0;  // the file being played; the window advances it at each file's end
  int32_t ChannelNo = 0;
  std::string Host;

  // Appends a new empty file and returns it (owned by the channel).
  TFileData* AddFile();
  void ClearFiles();
  int GetFileCount() const { return static_cast<int>(Files.size()); }
  // nullptr when the index is out of range.
  TFileData* GetFile(int Index) const;
};

// One TPlayChannel per playback window, in window order.
class TPlayChannels {
 public:
  std::vector<std::unique_ptr<TPlayChannel>> Channels;

  TPlayChannel* AddChannel();
  void ClearAllFiles();
  // nullptr when the index is out of range.
  TPlayChannel* GetChannel(int Index) const;
  int GetCount() const { return static_cast<int>(Channels.size()); }
  void Clear();
};

class TPlayer {
 public:
  // Makes the driver of the make (the table above).
  TPlayer(uint8_t Make, bool Remote);
  ~TPlayer();
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;

  std::unique_ptr<TRPCBase> Driver;     // never null
  TPlayChannel* PlayChannel = nullptr;  // not owned: set by the window, cleared by StopAll
  rpc::TDateTime StartTime = 0;         // of the open file or the remote playback; 0 = unknown
  int32_t WindowIndex = 0;
  // The driver's port as the manager assigned it, and again after each open (a Hik port takes a
  // fresh library port at every open): what a file-end message carries.
  int32_t Port = -1;

  // The driver's OpenFile (an index path with a drive letter is opened where that record drive
  // lies here); then StartTime from the start that the file's name carries (a local record
  // file's or a device file's synthesized name).
  bool OpenFile(const std::string& Path);
  // Closes what is open and plays the channel's recordings from Day (a date and time) on, to the
  // end of that day; StartTime := the driver's StartTime.
  bool PlayByTime(int Channel, rpc::TDateTime Day);
  // Without a known StartTime the driver's played seconds as a number (not a time); otherwise
  // StartTime + played seconds.
  rpc::TDateTime GetPlayPosition();
  // The time played, once it is known: a local file's start comes from its name; a remote play
  // learns its start from the device's first time stamp, which may come after PlayByTime
  // returned (taken into StartTime then). nullopt before, where GetPlayPosition would give a
  // count of seconds that reads as a day of 1899.
  std::optional<rpc::TDateTime> KnownPlayPosition();
  // The driver's total seconds; 0 reads 1.
  int GetTotalTime();
};

class TPlayerMgr {
 public:
  // Count players, each a local Hik port; window i's driver assigned port i.
  explicit TPlayerMgr(int Count);
  ~TPlayerMgr();
  TPlayerMgr(const TPlayerMgr&) = delete;
  TPlayerMgr& operator=(const TPlayerMgr&) = delete;

  TPlayChannels Channels;  // empty at creation: the window adds its channels
  const int Count;

  // The window's player for the make and remote flag. When its driver is of that make and flag
  // already: stopped, its file closed, and the same player returned. Otherwise the old player
  // is stopped, closed and freed (its port goes back to its library; no pointer to it survives
  // the call) and a new one takes the window's place, its driver assigned port Window.
  // nullptr for a window out of range.
  TPlayer* SwapPlayer(uint8_t Make, int Window, bool Remote);
  // Every player: Stop, CloseFile, its window cleared, PlayChannel := nullptr.
  void StopAll();
  // nullptr when out of range.
  TPlayer* GetPlayer(int Window) const;
  // The player a file-end message (wParam = port) names: a current player with that port whose
  // driver has a file open; nullptr otherwise, so a late message for a player swapped out or
  // closed since is ignored.
  TPlayer* PlayerOfPort(int32_t Port) const;
  // How many players SwapPlayer replaced over the manager's life (none is kept).
  int RetiredCount() const { return retired_; }

 private:
  std::vector<std::unique_ptr<TPlayer>> players_;
  int retired_ = 0;
};

// The transfer counter of a download: what GetTransferRate reads.
struct TTransferCounter {
  rpc::TDateTime StartTime = 0;
  uint32_t StartMark = 0;
  uint32_t Bytes = 0;  // bytes so far
};

// The download window's speed in KB/s: (Bytes - StartMark, as unsigned 32-bit) / 1024 / seconds
// since StartTime (at least 1), truncated. Now is the time to measure at.
int GetTransferRate(const TTransferCounter& Counter, rpc::TDateTime Now);

// The playback cache folder of the record download window. The program owns the folder
// "PlayCache" in the data home and deletes files only there: a folder given by the user through
// SetCachePath is recorded, never emptied, and its "Cache.ini" is never deleted.
class TFileServer {
 public:
  // CacheFolder := the data home + "PlayCache/", created when missing.
  TFileServer();
  // Deletes CacheFolder + "Cache.ini" when CacheFolder is the program's own folder.
  ~TFileServer();
  TFileServer(const TFileServer&) = delete;
  TFileServer& operator=(const TFileServer&) = delete;

  std::string CacheFolder;                                                 // always ends in "/"
  std::unique_ptr<TTransferCounter> Transfer;                              // optional; nothing makes one
  std::function<void(TFileServer* Sender, int State, int Value)> OnState;  // raised by nothing

  void SetHost(const std::string&) {}
  void SetPort(uint16_t) {}
  // A path other than CacheFolder (exact comparison; an empty one changes nothing): when the current folder is the
  // program's own, its files (not its sub-folders) are deleted; then CacheFolder := Path with "/" added when missing. A
  // failed deletion is ignored.
  void SetCachePath(const std::string& Path);
  // The program's own cache folder ("<data home>/PlayCache/").
  static std::string OwnFolder();
};

}  // namespace playercore
