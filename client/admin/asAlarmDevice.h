#pragma once
// Alarm outputs of the linkage engine. TPlayWav is the alarm sound: switched on it plays its
// file in a loop through the program's one sound channel (starting a sound stops the one that
// plays; stopping stops whatever plays). The times are the engine's monotonic clock in
// milliseconds, 0 = none. Used by the engine thread only.

#include <cstdint>
#include <string>

class TAlarmDevice {
 public:
  virtual ~TAlarmDevice() = default;
  // Off clears both times.
  virtual void SetActive(bool On);

  bool Playing = false;
  int64_t LastTime = 0;   // the last firing
  int64_t StartTime = 0;  // the first firing of this run
};

class TPlayWav : public TAlarmDevice {
 public:
  ~TPlayWav() override;
  void SetActive(bool On) override;

  std::string FileName;
};
