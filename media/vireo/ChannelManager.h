#pragma once
// The player object: CChannelManager with its tables of 128 channels, 128 source slots and 128
// render records, and the frame road from a Streamor session to the channels of its source.
//
// Locks, outermost first:
// - tableLock (CChannelManager): taken by Player_OpenStream and Player_CloseStream for their
//   whole run; guards the slots' url/user/password/handle, the channels' sourceHandle and the
//   channel/slot bookkeeping.
// - TSourceSlot::dispatchLock: guards the slot's channel list against the frame dispatch. The
//   dispatch holds it while it hands one frame to the slot's channels, so a close that has removed
//   its channel under it knows that no dispatch to that channel is in flight or can begin.
// - CMediaChannel::channelLock: the channel's recording parameters and (later) its MP4 writer.
// A Streamor session is never closed under a dispatchLock: its close joins the parse thread,
// which may be waiting for that lock.

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "compat/wake_counter.h"
#include "media/vireo/AudioOutput.h"
#include "media/vireo/FrameQueue.h"
#include "media/vireo/Mp4Writer.h"
#include "media/vireo/RenderRecord.h"
#include "media/vireo/Vireo.h"

namespace vireo {

inline constexpr int kChannelCount = 128;
inline constexpr int kHandleBase = 1000;
inline constexpr int kSourceChannels = 5;
inline constexpr uint32_t kRecordBufferSize = 1 << 20;
inline constexpr int kCodecH264 = 28;

// Recording thread state word.
enum TThreadState : int { kStateStopped = 0, kStateStarting = 1, kStateRunning = 2, kStateStopRequested = 3 };

struct TSourceSlot {
  int handle = 0;  // the Streamor session, 0 = none; guarded by tableLock
  char url[128] = {};
  char user[36] = {};
  char password[40] = {};
  std::mutex dispatchLock;
  int channels[kSourceChannels] = {};  // index + 1 of each channel fed, 0 = empty; guarded by both locks
  // The stream's picture size from its last sequence parameter set; the parse thread only.
  std::string lastSps;
  int width = 0;
  int height = 0;
};

struct CMediaChannel {
  virtual ~CMediaChannel();

  int index = 0;
  std::atomic<int> renderIndex{-1};
  std::atomic<int> playCache{0};
  // The channel's queue, created at its first key frame and kept until shut-down. Written once by
  // the dispatch (release), read by the recording thread (acquire).
  std::unique_ptr<TFrameQueue> queueStore;
  std::atomic<TFrameQueue*> queue{nullptr};
  std::atomic<int> codec{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<int> osd{0};
  TRecordingParams params{};  // guarded by channelLock (Player_GetRecordingParams hands it out)
  // 1 while recording to a file is armed (Player_RecordingToLocalFile). Frames enter the channel
  // queue only then: the recording thread discards every frame of an unarmed channel, so queueing
  // them would cost a copy and a thread wake-up per frame for nothing.
  std::atomic<int> recording{0};
  TMp4Writer* writer = nullptr;  // guarded by channelLock: the open recording, nil when none
  int frameCount = 0;            // guarded by channelLock: frames in the writer's file
  std::string recordPath;        // guarded by channelLock: UTF-8, where the next file goes
  // The timestamp of the channel's last video frame, armed or not (the dispatch's). A queued frame
  // carries its predecessor's in its record's reserved bytes, so that the recording thread knows
  // the rate at the first key frame after arming, as if it had seen every frame.
  std::atomic<uint32_t> lastVideoTimestamp{0};
  std::atomic<int> recordState{kStateStopped};
  // Bumped by every push into the queue and by a stop request; the recording thread waits on it.
  compat::WakeCounter wakeCount{0};
  std::thread recordThread;  // started and joined under tableLock (or at shut-down)
  std::mutex channelLock;
  std::atomic<int> sourceHandle{0};  // 0 = free
  std::atomic<int> userValue{0};
  // Set by the recording thread when the file reached its limit; the decode thread reports it.
  std::atomic<int> stoppedFull{0};
};

class CChannelManager {
 public:
  explicit CChannelManager(int format);
  virtual ~CChannelManager();

  int OpenStream(const char* url, const char* user, const char* password, int transport, int reserved, int userValue);
  int CloseStream(int index);

  int format() const { return format_; }
  uint32_t generation() const { return generation_; }
  CMediaChannel* channel(int index) { return index >= 0 && index < kChannelCount ? &channels_[index] : nullptr; }
  TSourceSlot& slot(int index) { return sources_[index]; }
  int adapterFlag() const { return adapterFlag_; }

  std::atomic<TPlayerFrameCallback> callback{nullptr};
  std::mutex tipsLock;
  std::string tips[2];  // guarded by tipsLock; UTF-8, at most 63 characters each

  void DispatchFrame(int index, int type, const void* data, TFrameInfo* info);
  int ChannelPush(const void* data, const TFrameInfo* info, int index, int type);
  void BindChannel(CMediaChannel& channel, int handle);

  // Render records (RenderRecord.h).
  TRenderRecord* render(int index) { return index >= 0 && index < kChannelCount ? &renders_[index] : nullptr; }
  int PlayStream(int index, HWND window, int show);
  int StopPlay(int index);
  int UnbindChannel(int index);
  int Capture2File(int index, const char* path);
  int Capture2Memory(int index, void* buffer);
  int EnableMotionGraph(int index, uint8_t rows, uint8_t cols, const uint8_t* cells, uint8_t fill, uint8_t enable);
  // Sound (AudioOutput.cpp): the selection exports, the volume, and the decode thread's hand-over
  // of the selected channel's decoded audio.
  int PlaySound(int index);
  int StopSound();
  int SetVolume(int volume);
  int GetVolume();
  bool AudioSelected(int channel);
  void PlayAudio(int channel, int channels, int sampleRate, const uint8_t* pcm, int bytes);
  // A decode thread that played the channel's audio ends: the channel is deselected.
  void AudioEnded(int channel);
  // The channel's decoded-picture callback of the decode thread (no lock held), with the
  // record's render format.
  void PictureCallback(int index, int format, const uint8_t* picture, const TFrameInfo& info);
  // A snapshot of the channel could not be written: traced, and told to the callback.
  void SnapshotFailed(int index, const char* path, int error);

 private:
  int FirstFreeChannel() const;
  void StartRenderThreads(TRenderRecord& record);
  void StopRenderRecord(TRenderRecord& record);
  void HandToRecord(int index, int type, const void* data, TFrameInfo* info);
  int UnbindChannelLocked(int index);
  void ClearChannel(CMediaChannel& channel);

  int format_ = 0;
  uint32_t generation_ = 0;
  int adapterFlag_ = 0;
  std::mutex tableLock_;
  std::mutex renderLock_;
  int direct3dRecords_ = 0;  // guarded by renderLock_
  std::unique_ptr<CMediaChannel[]> channels_;
  std::unique_ptr<TSourceSlot[]> sources_;
  std::unique_ptr<TRenderRecord[]> renders_;
  // The audio output state, created by the first Player_PlaySound and freed after the render
  // records' threads (its users) have stopped; the volume control, created on first use.
  CAudioOutput* Audio(bool create);
  std::mutex soundLock_;
  std::atomic<CAudioOutput*> audio_{nullptr};  // created under soundLock_
  std::unique_ptr<CVolumeControl> volume_;     // guarded by soundLock_
};

// The process's player object, nullptr before Player_Init and after Player_Shutdown.
extern std::atomic<CChannelManager*> g_player;

// Streamor's frame callback: value1 = slot index, value2 = the player object's generation.
int COMPAT_STDCALL OnSourceFrame(int value1, int value2, int type, const void* data, TFrameInfo* info);

// The recording thread of a channel (Recording.cpp): drains the channel queue and, while recording
// is armed, writes its video frames into MP4 files, until asked to stop.
void RecordThread(CMediaChannel* channel);
// Arms recording of the channel into path (UTF-8): 0; -1 bad channel or empty path; -2 armed
// already; -3 a writer is still open.
int RecordingToLocalFile(CMediaChannel* channel, const std::string& path);
// Disarms: the recording thread closes the file at once.
void StopRecordingToLocalFile(CMediaChannel* channel);
// The predecessor's timestamp a queued video frame's record carries (reserved bytes 36..39).
void SetPreviousTimestamp(TFrameInfo* info, uint32_t previous);
uint32_t PreviousTimestamp(const TFrameInfo& info);
// Wakes the channel's recording thread.
void WakeRecordThread(CMediaChannel& channel);

// The display-adapter flag (compat/display_adapter.h): 0 limits Direct3D drawing to two records.
int DisplayAdapterProbe();

}  // namespace vireo
