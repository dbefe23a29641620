#include "client/admin/asAlarmDevice.h"

#include "client/base/PureAPI.h"

void TAlarmDevice::SetActive(bool On) {
  if (!On) {
    LastTime = 0;
    StartTime = 0;
  }
}

TPlayWav::~TPlayWav() {
  if (Playing) corvel::PlayWave({}, true, false);
}

void TPlayWav::SetActive(bool On) {
  TAlarmDevice::SetActive(On);
  if (On) {
    // A file that cannot be played stays silent; the linkage still counts as sounding.
    corvel::PlayWave(FileName, false, true);
    Playing = true;
  } else {
    corvel::PlayWave({}, true, false);
    Playing = false;
  }
}
