#pragma once
// Sound: the audio of one selected channel, decoded by the decode thread of the render record that
// shows it, played through the PCM player (100 slots and a writer thread over compat's wave
// output); and the master volume (CVolumeControl over compat's mixer).
//
// Locks: CAudioOutput::lock (the selection, the open format and the player's start and stop, so
// that a new selection never meets a device opened for the old one), then CPcmPlayer::lock_ (its
// device and slots). Enqueueing waits without the first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/waveout.h"
#include "media/streamor/Streamor.h"

namespace vireo {

inline constexpr int kPcmSlots = 100;

// The PCM player: 100 slots that the decode thread fills in turn and the writer thread hands to
// the device in the same order. A slot's length is the hand-over mark: 0 free, else filled. A
// slot is freed only once the device has taken its bytes, so it is never refilled while it plays.
// Slots grow to the largest block given (a few frames of audio, at most FFDecoder's PCM buffer).
class CPcmPlayer {
 public:
  CPcmPlayer() = default;
  ~CPcmPlayer();  // stops the writer thread, closes the device
  CPcmPlayer(const CPcmPlayer&) = delete;
  CPcmPlayer& operator=(const CPcmPlayer&) = delete;

  // Opens the device for 16-bit PCM of the format and starts the writer thread when it has none:
  // 0; -1 a device is open; -4 the device cannot be opened.
  int Start(int sampleRate, int channels);
  // Closes the device; what was queued is dropped. The writer thread keeps running.
  void Stop();
  // Queues a block for the device opened as session: 0; -1 when that device is no longer open (a
  // stop or a new start came between), the block is empty, or no memory. Waits while the next slot
  // is still filled (the device is behind).
  int Enqueue(uint64_t session, const uint8_t* data, uint32_t length);
  // Which device is open: changes with every start and stop.
  uint64_t session() const;

 private:
  void WriterThread();

  struct Slot {
    std::vector<uint8_t> data;
    uint32_t length = 0;
  };
  mutable std::mutex lock_;
  std::condition_variable changed_;             // with lock_: a slot filled or freed, a stop
  std::unique_ptr<compat::WaveOutput> device_;  // guarded by lock_
  uint64_t session_ = 0;                        // guarded by lock_
  Slot slots_[kPcmSlots];                       // guarded by lock_
  int writeIndex_ = 0;                          // guarded by lock_
  int readIndex_ = 0;                           // guarded by lock_
  int filled_ = 0;                              // guarded by lock_
  std::thread writer_;                          // started under lock_, joined by the destructor
  std::atomic<int> writerState_{0};
};

// The audio output state: which channel plays, and the format its device is open with.
struct CAudioOutput {
  std::mutex lock;
  std::atomic<int> selected{0};  // written under lock; -1 = none
  int opened = 0;                // guarded by lock: the open device's channel count, 0 = not open
  CPcmPlayer player;

  // For the decode thread: the session of a device open for the channel's audio, opened with the
  // format when none is; 0 when the channel is not the selected one.
  uint64_t SessionFor(int channel, int channels, int sampleRate);
};

// The master volume control. The mixer's control is found at creation; without a sound server
// (no default output) it stays absent and every call fails.
class CVolumeControl {
 public:
  CVolumeControl();
  virtual ~CVolumeControl() = default;
  // Sets 0..100 (clamped): true when the output took it.
  bool Set(int volume);
  // 0..100 into *volume: true when the output answered.
  bool Get(int* volume);

 private:
  int channels_ = 1;
  int controlId_ = -1;
};

// The mixer's value for a volume 0..100, and back (100 reads back 99, 50 reads 49).
uint32_t MixerValueOf(int volume);
int VolumeOfMixerValue(uint32_t value);

}  // namespace vireo
