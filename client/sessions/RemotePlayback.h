#pragma once
// The device side of the remote playback window for the makes that play on an HX port (12, 32):
// the files of one channel and day on a Hik session's device, as the window's 292-byte records,
// and the playback of one of them into the window's THXRPC and its open download file.
//
// The window opens its THXRPC with StreamHeader() ("HXVS", 640, 352, 1) and hands it to
// TRemotePlayback::Open; every block the device sends then reaches the port as an "HXVF" frame
// (a 16-byte frame header and the access unit of the device's frame), the same bytes are
// appended to the download file while one is set, and CheckMark takes the tick count of each
// block, so that only a silence of the device ends a file.
//
// Threads: Open, Pause, Stop and SetDownloadFile run on the window's thread; the blocks arrive on
// the SDK's reader thread. Stop and SetDownloadFile return once no block is being handed on, so
// the window may close the port, the file or what the sink feeds right after.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "client/sessions/RealPlayCore.h"
#include "compat/types.h"
#include "plugins/common/PluginInterface.h"  // TPluginFindRecord

class THikNetDVR;

namespace remoteplay {

// The window's record of a found file.
using TFindRecord = TPluginFindRecord;
static_assert(sizeof(TFindRecord) == 292);

// "HXVS", 640, 352, 1 as four little-endian 32-bit values.
std::vector<uint8_t> StreamHeader();

// The files of channel index Channel (the session's ChannelMap) in [From, To]: all of them, or
// the alarm records only. Their number (the records found before an error stay), -1 when the
// search could not start (no login, no such channel, refused); in Out the records in the
// device's order.
int FindFiles(THikNetDVR& Session, int Channel, bool AlarmOnly, const SYSTEMTIME& From, const SYSTEMTIME& To,
              std::vector<TFindRecord>* Out);
// The same on a login of the SDK and the device's own channel number.
int FindFilesOnLogin(LONG LoginHandle, LONG SdkChannel, bool AlarmOnly, const SYSTEMTIME& From, const SYSTEMTIME& To,
                     std::vector<TFindRecord>* Out);

// Where a playback's HXVF frames go, one call a frame (a 16-byte header and its access unit),
// on the SDK's reader thread; the bytes are valid during the call.
using TFrameSink = std::function<void(const uint8_t* Bytes, size_t Size)>;

class TRemotePlayback {
 public:
  TRemotePlayback();
  ~TRemotePlayback();  // stops
  TRemotePlayback(const TRemotePlayback&) = delete;
  TRemotePlayback& operator=(const TRemotePlayback&) = delete;

  // Plays the record's file into Port (opened with StreamHeader(), not owned; it must outlive
  // the playback). The play handle, above 0; 0 when the device does not play it. A playback
  // already open is stopped first.
  int Open(THikNetDVR& Session, const TFindRecord& Record, TRPCBase* Port);
  // The same on a login of the SDK, the frames handed to Sink (instead of a port).
  int Open(LONG LoginHandle, const TFindRecord& Record, TFrameSink Sink);
  bool Pause(bool On);
  // Ends the playback (nothing when none); Handle() is 0 afterwards.
  void Stop();
  int Handle() const { return handle_; }
  // The file descriptor the blocks are appended to, -1 for none (the caller owns it and writes
  // its header first).
  void SetDownloadFile(int Fd);
  // GetTickCount of the last block; the window may set it too (0 = off).
  std::atomic<uint32_t> CheckMark{0};
  // Blocks handed to the port so far.
  uint64_t Blocks() const;

 private:
  static void COMPAT_STDCALL OnData(LONG Handle, DWORD Type, BYTE* Buffer, DWORD Size, void* User);
  void Deliver(const uint8_t* Data, size_t Size);
  LONG sdk_handle_ = -1;
  int handle_ = 0;
  mutable std::mutex lock_;
  TFrameSink sink_;             // guarded by lock_
  int fd_ = -1;                 // guarded by lock_
  uint64_t blocks_ = 0;         // guarded by lock_
  std::vector<uint8_t> frame_;  // guarded by lock_: the HXVF frame being handed on
};

}  // namespace remoteplay
