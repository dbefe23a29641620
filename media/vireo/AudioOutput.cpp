/*
 * Plays the decoded sound of one selected channel and sets the master volume. PlayAudio gets a
 * session number from SessionFor, which opens the device at the first block after a selection, and
 * queues the block with Enqueue; WriterThread moves the blocks from the ring of slots to the
 * device. Selecting, stopping or ending a channel stops the player and clears opened. The session
 * number changes whenever the device is opened or closed, so a block meant for an earlier device
 * is refused.
 */
#include "media/vireo/AudioOutput.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "compat/mixer.h"
#include "media/vireo/ChannelManager.h"

namespace vireo {

namespace {

using namespace std::chrono_literals;

// The writer keeps the device this far ahead (a fifth of a second): enough that a late decode
// thread is not heard, little enough that a new selection is heard at once.
constexpr size_t kDeviceAheadDivisor = 5;

}  // namespace

CPcmPlayer::~CPcmPlayer() {
  if (writer_.joinable()) {
    {
      // The state changes under lock_, so the writer cannot test it, miss the notify and sleep out
      // its whole wait. The join comes after the unlock because the writer needs lock_ to leave
      // its wait.
      std::lock_guard lock(lock_);
      writerState_ = kStateStopRequested;
    }
    changed_.notify_all();
    writer_.join();
  }
  std::lock_guard lock(lock_);
  device_.reset();
}

int CPcmPlayer::Start(int sampleRate, int channels) {
  std::lock_guard lock(lock_);
  if (device_) return -1;
  ++session_;
  device_ = compat::WaveOutput::Open(sampleRate, channels);
  if (!device_) return -4;
  for (Slot& s : slots_) s.length = 0;
  writeIndex_ = readIndex_ = filled_ = 0;
  if (!writer_.joinable()) {
    // The thread marks itself running before it takes lock_, so this wait holds no one up.
    writerState_ = kStateStarting;
    writer_ = std::thread(&CPcmPlayer::WriterThread, this);
    // Without this wait a stop request made right after Start could be overwritten by the thread's
    // own store of kStateRunning, and the join would never end.
    for (int s = writerState_.load(); s == kStateStarting; s = writerState_.load()) writerState_.wait(s);
  }
  return 0;
}

void CPcmPlayer::Stop() {
  std::lock_guard lock(lock_);
  device_.reset();
  ++session_;
  for (Slot& s : slots_) s.length = 0;
  writeIndex_ = readIndex_ = filled_ = 0;
  changed_.notify_all();
}

uint64_t CPcmPlayer::session() const {
  std::lock_guard lock(lock_);
  return session_;
}

int CPcmPlayer::Enqueue(uint64_t session, const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return -1;
  std::unique_lock lock(lock_);
  for (;;) {
    // Tested again after every wait: a stop, or a stop and a new start, may have come while lock_
    // was released.
    if (!device_ || session_ != session) return -1;
    if (slots_[writeIndex_].length == 0) break;
    changed_.wait_for(lock, 2ms);  // the device is behind: the writer frees a slot as it plays
  }
  Slot& s = slots_[writeIndex_];
  try {
    // The vector never shrinks, so length alone tells how many bytes are valid. If the resize
    // throws, length is still 0 and writeIndex_ has not moved: the slot stays free.
    if (s.data.size() < length) s.data.resize(length);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(s.data.data(), data, length);
  s.length = length;
  writeIndex_ = (writeIndex_ + 1) % kPcmSlots;
  ++filled_;
  changed_.notify_all();
  return 0;
}

void CPcmPlayer::WriterThread() {
  writerState_ = kStateRunning;
  writerState_.notify_all();
  std::unique_lock lock(lock_);
  while (writerState_.load() != kStateStopRequested) {
    Slot& s = slots_[readIndex_];
    const bool ready = device_ && s.length != 0;
    // At 16000 bytes per second a block is written only while fewer than 3200 bytes are queued.
    // The test comes before the write, so one block may pass that limit.
    if (ready && device_->QueuedBytes() < device_->BytesPerSecond() / kDeviceAheadDivisor) {
      // The device copies the bytes: the slot is free as soon as it has taken them.
      device_->Write(s.data.data(), s.length);
      s.length = 0;
      readIndex_ = (readIndex_ + 1) % kPcmSlots;
      --filled_;
      changed_.notify_all();
      continue;
    }
    // Nothing signals that the device has drained, so a waiting block is retried after 5 ms. With
    // no block ready, Enqueue's notify cuts the longer wait short.
    changed_.wait_for(lock, ready ? 5ms : 100ms);
  }
  writerState_ = kStateStopped;
  writerState_.notify_all();
}

uint64_t CAudioOutput::SessionFor(int channel, int channels, int sampleRate) {
  std::lock_guard guard(lock);
  if (selected.load() != channel) return 0;
  if (opened == 0) {
    // A device that cannot be opened leaves the sound silent; it is tried again at the next
    // selection.
    player.Stop();
    player.Start(sampleRate, channels);
    opened = channels;
  }
  return player.session();
}

uint32_t MixerValueOf(int volume) {
  volume = std::clamp(volume, 0, 100);
  // The cast truncates: 100 gives 65024 and 50 gives 32512.
  return static_cast<uint32_t>(volume * 2.5499999523 * 255);
}

int VolumeOfMixerValue(uint32_t value) {
  // Truncates a second time: 32512 / 255 / 2.55 is about 49.999, which becomes 49.
  return static_cast<int>(static_cast<float>(value) / 255.0f / 2.5499999523f);
}

CVolumeControl::CVolumeControl() {
  uint32_t value = 0;
  controlId_ = compat::GetMasterVolume(&value) ? 0 : -1;
}

bool CVolumeControl::Set(int volume) {
  const bool ok = compat::SetMasterVolume(MixerValueOf(volume));
  controlId_ = ok ? 0 : -1;
  return ok;
}

bool CVolumeControl::Get(int* volume) {
  uint32_t value = 0;
  const bool ok = compat::GetMasterVolume(&value);
  controlId_ = ok ? 0 : -1;
  if (ok) *volume = VolumeOfMixerValue(value);
  return ok;
}

CAudioOutput* CChannelManager::Audio(bool create) {
  CAudioOutput* audio = audio_.load(std::memory_order_acquire);
  if (audio != nullptr || !create) return audio;
  // Checked again under soundLock_, so two first callers cannot both create the object. Once
  // published, the pointer stays valid until the manager's destructor, which is why callers use it
  // without this lock.
  std::lock_guard lock(soundLock_);
  audio = audio_.load();
  if (audio == nullptr) {
    audio = new (std::nothrow) CAudioOutput();
    audio_.store(audio, std::memory_order_release);
  }
  return audio;
}

int CChannelManager::PlaySound(int index) {
  CAudioOutput* audio = Audio(true);
  if (audio == nullptr) return -1;
  std::lock_guard lock(audio->lock);
  if (audio->selected.load() == index) return -1;
  audio->selected = index;
  audio->player.Stop();
  audio->opened = 0;
  return 0;
}

int CChannelManager::StopSound() {
  if (CAudioOutput* audio = Audio(false)) {
    std::lock_guard lock(audio->lock);
    audio->player.Stop();
    audio->opened = 0;
    audio->selected = -1;
  }
  return 0;
}

bool CChannelManager::AudioSelected(int channel) {
  CAudioOutput* audio = Audio(false);
  // The test for channel >= 0 keeps -1 from matching a selected of -1, which means none.
  return audio != nullptr && channel >= 0 && audio->selected.load() == channel;
}

void CChannelManager::PlayAudio(int channel, int channels, int sampleRate, const uint8_t* pcm, int bytes) {
  CAudioOutput* audio = Audio(false);
  if (audio == nullptr || bytes <= 0) return;
  // SessionFor has released audio->lock before Enqueue may block, so a full ring does not hold up
  // PlaySound or StopSound.
  const uint64_t session = audio->SessionFor(channel, channels, sampleRate);
  if (session != 0) audio->player.Enqueue(session, pcm, static_cast<uint32_t>(bytes));
}

void CChannelManager::AudioEnded(int channel) {
  CAudioOutput* audio = Audio(false);
  if (audio == nullptr) return;
  std::lock_guard lock(audio->lock);
  // Compared under the lock, so a thread that ends late does not silence a channel selected in the
  // meantime.
  if (audio->selected.load() != channel) return;
  audio->player.Stop();
  audio->opened = 0;
  audio->selected = -1;
}

int CChannelManager::SetVolume(int volume) {
  std::lock_guard lock(soundLock_);
  if (!volume_) volume_.reset(new (std::nothrow) CVolumeControl());
  return volume_ && volume_->Set(volume) ? 0 : -1;
}

int CChannelManager::GetVolume() {
  std::lock_guard lock(soundLock_);
  if (!volume_) volume_.reset(new (std::nothrow) CVolumeControl());
  int volume = 0;
  return volume_ && volume_->Get(&volume) ? volume : -1;
}

}  // namespace vireo
