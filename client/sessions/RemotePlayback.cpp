/*
 * Searches a Hik device for recordings and plays one of them, rewrapping each device frame for the
 * sink and an optional download file. A search yields records, Open starts one by its file name,
 * and the SDK then calls OnData, which passes stream blocks to Deliver. Deliver checks the device
 * header, builds the new frame in a reused buffer and hands it on. The lock guards what the
 * caller's thread and the SDK's thread share, while the two handles are touched only by the
 * calling side.
 */
#include "client/sessions/RemotePlayback.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "client/sessions/HikNetDVRCore.h"
#include "compat/bytes.h"
#include "compat/datetime.h"
#include "compat/export_guard.h"
#include "compat/rawfile.h"
#include "compat/systemtime.h"
#include "sdk/HCNetSDK/HCNetSDK.h"

namespace remoteplay {

namespace {

// The Hik device's frame header (24 bytes): tag "HKVF", payload length, time stamp, kind (1 key,
// 2 other), 0, fps, width, height, the sum of the first five words.
constexpr uint32_t kHikFrameTag = 0x46564B48;  // "HKVF"
constexpr uint32_t kHXFrameTag = 0x46565848;   // "HXVF"
constexpr size_t kHikFrameHeader = 24;
constexpr size_t kHXFrameHeader = 16;
// Upper limit for the length a device header may claim, checked before the frame buffer is sized
// from it.
constexpr uint32_t kMaxPayload = 4u * 1024u * 1024u;

NET_DVR_TIME SdkTime(const SYSTEMTIME& t) {
  return NET_DVR_TIME{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

SYSTEMTIME SystemTime(const NET_DVR_TIME& t) {
  return compat::SystemTimeOf(t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond);
}

}  // namespace

std::vector<uint8_t> StreamHeader() {
  std::vector<uint8_t> h(16);
  std::memcpy(h.data(), "HXVS", 4);
  compat::StoreLE32(h.data() + 4, 640);
  compat::StoreLE32(h.data() + 8, 352);
  compat::StoreLE32(h.data() + 12, 1);
  return h;
}

int FindFiles(THikNetDVR& Session, int Channel, bool AlarmOnly, const SYSTEMTIME& From, const SYSTEMTIME& To,
              std::vector<TFindRecord>* Out) {
  return FindFilesOnLogin(Session.LoginHandle, Session.SdkChannel(Channel), AlarmOnly, From, To, Out);
}

int FindFilesOnLogin(LONG LoginHandle, LONG SdkChannel, bool AlarmOnly, const SYSTEMTIME& From, const SYSTEMTIME& To,
                     std::vector<TFindRecord>* Out) {
  Out->clear();
  if (SdkChannel < 0 || LoginHandle < 0) return -1;
  NET_DVR_FILECOND cond{};
  cond.lChannel = SdkChannel;
  cond.dwFileType = AlarmOnly ? 2 : 255;
  cond.struStartTime = SdkTime(From);
  cond.struStopTime = SdkTime(To);
  const LONG find = NET_DVR_FindFile_V30(LoginHandle, &cond);
  if (find < 0) return -1;
  // Bounded: a device that keeps answering "searching" is given up after 30 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline is looked at between calls only, and running into it still returns the records
  // collected so far.
  for (bool more = true; more && std::chrono::steady_clock::now() < until;) {
    NET_DVR_FINDDATA_V30 found{};
    switch (NET_DVR_FindNextFile_V30(find, &found)) {
      case NET_DVR_FILE_SUCCESS: {
        TFindRecord rec{};
        // A full name field may carry no terminator, so strnlen stops at its end; the bytes after
        // the copy stay zero from rec{}.
        std::memcpy(rec.FileName, found.sFileName, strnlen(found.sFileName, sizeof found.sFileName));
        rec.Start = SystemTime(found.struStartTime);
        rec.End = SystemTime(found.struStopTime);
        rec.Size = found.dwFileSize;
        Out->push_back(rec);
        break;
      }
      case NET_DVR_ISFINDING:
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        break;
      // The end of the list, an empty result and an error all end here, and none of them discards
      // the records in Out.
      default:
        more = false;
        break;
    }
  }
  NET_DVR_FindClose_V30(find);
  return static_cast<int>(Out->size());
}

TRemotePlayback::TRemotePlayback() = default;

TRemotePlayback::~TRemotePlayback() {
  Stop();
}

int TRemotePlayback::Open(THikNetDVR& Session, const TFindRecord& Record, TRPCBase* Port) {
  if (!Port) {
    Stop();
    return 0;
  }
  return Open(Session.LoginHandle, Record,
              [Port](const uint8_t* Bytes, size_t Size) { Port->InputData(Bytes, static_cast<int>(Size)); });
}

int TRemotePlayback::Open(LONG LoginHandle, const TFindRecord& Record, TFrameSink Sink) {
  // Comes before the argument checks, so even a refused Open ends the previous playback. It also
  // clears sink_, so the new sink must be stored after it.
  Stop();
  if (!Sink || LoginHandle < 0) return 0;
  const std::string name(Record.FileName, strnlen(Record.FileName, sizeof Record.FileName));
  const LONG h = NET_DVR_PlayBackByName(LoginHandle, name.c_str(), nullptr);
  if (h < 0) return 0;
  {
    // The sink is in place before the callback is registered, because blocks can arrive on the
    // SDK's thread before Open returns.
    std::lock_guard g(lock_);
    sink_ = std::move(Sink);
  }
  const DWORD zero = 0;
  // The callback is registered before the start command, so that no early block goes by without a
  // receiver.
  if (!NET_DVR_SetPlayDataCallBack_V40(h, &TRemotePlayback::OnData, this) ||
      !NET_DVR_PlayBackControl_V40(h, NET_DVR_PLAYSTART, &zero, sizeof zero, nullptr, nullptr)) {
    // sdk_handle_ is not set yet, so Stop() would not know this handle; it has to be closed here.
    NET_DVR_StopPlayBack(h);
    std::lock_guard g(lock_);
    sink_ = nullptr;
    return 0;
  }
  sdk_handle_ = h;
  // An SDK handle of 0 is valid, so handles are shifted by one: 0 becomes 1, and 0 stays free to
  // mean no playback.
  handle_ = static_cast<int>(h) + 1;
  return handle_;
}

bool TRemotePlayback::Pause(bool On) {
  if (sdk_handle_ < 0) return false;
  return NET_DVR_PlayBackControl_V40(sdk_handle_, On ? NET_DVR_PLAYPAUSE : NET_DVR_PLAYRESTART, nullptr, 0, nullptr,
                                     nullptr) != FALSE;
}

// The download descriptor and the block count are left alone: a file still set also receives the
// next playback, and Blocks() counts on across playbacks.
void TRemotePlayback::Stop() {
  if (sdk_handle_ >= 0) NET_DVR_StopPlayBack(sdk_handle_);  // no block is handed on once it returns
  sdk_handle_ = -1;
  handle_ = 0;
  // Taken only after the SDK call. Deliver needs this lock on the SDK's thread, so holding it
  // while the SDK waits for a running callback would deadlock.
  std::lock_guard g(lock_);
  sink_ = nullptr;
}

void TRemotePlayback::SetDownloadFile(int Fd) {
  // Deliver holds this lock through its file write, so the old descriptor is out of use once the
  // lock is obtained.
  std::lock_guard g(lock_);
  fd_ = Fd;
}

uint64_t TRemotePlayback::Blocks() const {
  std::lock_guard g(lock_);
  return blocks_;
}

void COMPAT_STDCALL TRemotePlayback::OnData(LONG, DWORD Type, BYTE* Buffer, DWORD Size, void* User) {
  // Blocks of other types, such as the SDK's system header, are dropped; the HXVF stream does not
  // carry them.
  if (Type != NET_DVR_STREAMDATA || !Buffer || !User) return;
  compat::GuardBoundary("platform: a remote playback's data callback",
                        [&] { static_cast<TRemotePlayback*>(User)->Deliver(Buffer, Size); });
}

void TRemotePlayback::Deliver(const uint8_t* Data, size_t Size) {
  // One device frame: its header must be sound, or the block is dropped.
  if (Size < kHikFrameHeader || compat::LoadLE32(Data) != kHikFrameTag) return;
  const uint32_t length = compat::LoadLE32(Data + 4);
  uint32_t sum = 0;
  // The sum wraps at 32 bits.
  for (int k = 0; k < 20; k += 4) sum += compat::LoadLE32(Data + k);
  const uint8_t kind = Data[12];
  // The subtraction cannot go below zero, since Size was checked against the header above. A
  // 1024-byte block has room for a length of up to 1000; bytes beyond the stated length are
  // ignored.
  if (length == 0 || length > kMaxPayload || length > Size - kHikFrameHeader || sum != compat::LoadLE32(Data + 20) ||
      (kind != 1 && kind != 2))
    return;
  // Set only after the checks, so a device that sends nothing but damaged blocks still counts as
  // silent.
  CheckMark = compat::GetTickCount();
  std::lock_guard g(lock_);
  frame_.resize(kHXFrameHeader + length);
  compat::StoreLE32(frame_.data(), kHXFrameTag);
  compat::StoreLE32(frame_.data() + 4, length);
  compat::StoreLE32(frame_.data() + 8, compat::LoadLE32(Data + 8));
  compat::StoreLE32(frame_.data() + 12, kind);
  std::memcpy(frame_.data() + kHXFrameHeader, Data + kHikFrameHeader, length);
  // The sink runs with lock_ held, and the mutex is not recursive: a sink that calls Stop,
  // SetDownloadFile or Blocks on this object would deadlock.
  if (sink_) sink_(frame_.data(), frame_.size());
  if (fd_ >= 0) compat::WriteRawFile(fd_, frame_.data(), frame_.size());
  ++blocks_;
}

}  // namespace remoteplay
