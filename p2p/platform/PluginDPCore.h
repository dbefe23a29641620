#pragma once
// TPluginDPC: what the remote-playback drivers over a device plug-in (TXMDPC over Marlin, TTADPC
// over the TA plug-in) share: the fixed answers of the decoder-port operations they have no port
// for, the search into 292-byte records, the file lookup, and the download entries. A subclass
// names its plug-in's entries, its record-type codes and what a valid handle is.

#include "PluginBinding.h"
#include "PluginInterface.h"
#include "RealPlayCore.h"

class TPluginDPC : public TRPCBase {
 public:
  // Below it (or 0 for XM): no download.
  int32_t DownloadHandle = 0;

  int GetFrameRate() override;
  int GetReservedValue() override;
  int GetDisplayBufCount() override;
  int GetFileHeadLength() override;
  int GetCurrentFrame() override;
  int GetTotalFrames() override;
  int GetSDKVersion() override;
  void ReservedCall() override;
  bool SetCurrentFrame(int Frame) override;
  bool IsQuarterDisplay() override;
  bool SetQuarterDisplay(bool On) override;
  int GetFileDuration(const std::string& Path) override;
  int GetFileFrameCount(const std::string& Path) override;
  bool SetStreamOpenMode(int Mode) override;
  bool OpenStream(const void* Header, int Length) override;
  bool CloseStream() override;
  bool InputData(const void* Bytes, int Length) override;
  bool StepBack() override;
  bool StepForward() override;
  bool GetPictureSize(int* Width, int* Height) override;
  bool ConvertToBmpFile(const void* Buffer, int Size, int Width, int Height, int Type,
                        const std::string& Path) override;
  bool ThrowBFrames(int Count) override;
  bool SetPicQuality(int Value) override;
  bool RefreshPlay() override;
  bool ResetSourceBufFlag() override;
  int GetSourceBufferRemain() override;
  bool RegisterDrawFun(TRPCDrawCallback Callback, void* User) override;
  bool SetDisplayCallback(TRPCDisplayCallback Callback) override;
  bool SetOverlayMode(int Overlay, COLORREF ColorKey) override;
  bool CutFile(const std::string& Dest, int StartSeconds, int EndSeconds) override;
  bool ClearSourceBuffer() override;
  bool GetColor(int* Brightness, int* Contrast, int* Saturation, int* Hue) override;
  bool SetColor(int Brightness, int Contrast, int Saturation, int Hue) override;
  int GetFileDurationAlt(const std::string& Path) override;
  int GetFileFrameCountAlt(const std::string& Path) override;
  int FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) override;
  // The first found file of that synthesized name; its length becomes TotalSeconds.
  void GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                   std::string* DeviceFileName) override;
  bool DownloadByTime(int Spare, int Channel, rpc::TDateTime Start, rpc::TDateTime End,
                      const std::string& Path) override;
  bool StopDownload() override;

 protected:
  // The plug-in's entries, or nullptr while it is not bound.
  virtual const TPluginEntries* Api() const = 0;
  // The plug-in's code of a record type for FindFile.
  virtual LONG FindCode(int RecType) const = 0;
  // Whether a login id or handle the plug-in answered names something.
  virtual bool Valid(LONG Handle) const = 0;
  // FilePlayControl on the playback; false without a playback or the entry.
  bool Control(LONG Code, void* Value = nullptr, LONG Length = 0, intptr_t Out = 0, intptr_t InOut = 0);
};
