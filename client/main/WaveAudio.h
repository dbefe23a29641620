#pragma once
// The audio of two-way talk through the audio component (libIWave.so, COM): a TWaveIn whose data
// event feeds the main window's SendTalkAudio and a TWaveOut that plays the device's voice, with
// the values the talk start passes for each session audio kind.
//
// Creation (the window's construction): both objects made; when that fails, the component is
// registered from the program folder and tried once more; nullptr when it still fails (talk then
// runs without audio). Threads: the data function runs on the component's capture thread and
// must return quickly; Play may come from any thread (a session's voice thread); the rest from
// the UI thread. The destructor closes and frees TWaveIn, then TWaveOut; no data event follows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "client/main/MainEngine.h"

struct IWaveIn;
struct IWaveOut;

namespace corvel::mainwnd {

// The values the talk start passes (their order kept): the output's five, the input's four.
struct TTalkValues {
  bool PlayerSound = false;  // kind 16: neither device; the reader's player sound instead
  uint8_t OutChannels = 1, OutFormat = 0, OutRate = 1;
  uint16_t OutBufferBytes = 4096;
  uint8_t OutBufferCount = 10;
  uint8_t InPacketMs = 25, InChannels = 1, InRate = 1, InFormat = 0;
};
TTalkValues TalkValuesOf(int AudioKind);

class TWaveAudio : public ITalkOutput {
 public:
  using TDataFn = std::function<void(const void* Data, int Size)>;

  // Folder holds libIWave.so (the program folder).
  static std::shared_ptr<TWaveAudio> Create(const std::filesystem::path& Folder, TDataFn OnData);
  ~TWaveAudio() override;
  TWaveAudio(const TWaveAudio&) = delete;
  TWaveAudio& operator=(const TWaveAudio&) = delete;

  bool OpenOutput(const TTalkValues& Values);
  bool OutputOpen();
  void CloseOutput();
  bool StartInput(const TTalkValues& Values);
  void CloseInput();
  // ITalkOutput: hands the bytes to TWaveOut (nothing when it is not open).
  void Play(const void* Data, int Size) override;

  class TSink;

 private:
  TWaveAudio() = default;
  IWaveIn* in_ = nullptr;    // one reference
  IWaveOut* out_ = nullptr;  // one reference
  TSink* sink_ = nullptr;    // one reference
  uint32_t cookie_ = 0;
};

}  // namespace corvel::mainwnd
