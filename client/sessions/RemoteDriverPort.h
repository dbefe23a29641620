#pragma once
// TRemoteDriverPort<Port>: the decoder-port operations of a remote-playback driver, whose device
// SDK or plug-in plays the file itself: the driver has no stream of its own to open, feed, step
// back in or convert, so each of them answers false. THikDPC (over the Hik player port) and
// TPluginDPC (over the port base) take them from here, and the lookup of a found file.

#include <string>

#include "client/sessions/RemoteFiles.h"

template <class Port>
class TRemoteDriverPort : public Port {
 public:
  bool SetStreamOpenMode(int) override { return false; }
  bool OpenStream(const void*, int) override { return false; }
  bool CloseStream() override { return false; }
  bool InputData(const void*, int) override { return false; }
  bool StepBack() override { return false; }
  bool ConvertToBmpFile(const void*, int, int, int, int, const std::string&) override { return false; }
  bool SetPicQuality(int) override { return false; }

 protected:
  // GetFileInfo of a driver: the found file of that synthesized name (the first or the last found,
  // as the make's search lists them); its length becomes TotalSeconds. No such file: the device
  // file name is cleared and nothing else is set.
  void LookUpFile(const std::string& Name, bool First, uint32_t* Size, rpc::TDateTime* Start,
                  std::string* DeviceFileName) {
    const TRecFileInfo* f = remotefiles::FindByName(this->RecFiles, Name, First);
    if (!f) {
      if (DeviceFileName) DeviceFileName->clear();
      return;
    }
    if (Size) *Size = f->FileSize;
    if (Start) *Start = f->StartTime;
    if (DeviceFileName) *DeviceFileName = f->FileName;
    this->TotalSeconds = remotefiles::PlayLength(*f);
  }
};
