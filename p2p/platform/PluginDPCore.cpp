/*
 * Gives the plug-in playback drivers their common base: fixed answers for decoder operations, and
 * real work for control codes, file search, file lookup and download. FindFiles fills RecFiles,
 * and GetFileInfo looks names up in that list, so a search has to come before a lookup. The
 * subclass decides through Api, FindCode and Valid which plug-in is called and which handles
 * count.
 */
#include "PluginDPCore.h"

#include "RemoteFiles.h"

int TPluginDPC::GetFrameRate() {
  return 25;
}
int TPluginDPC::GetReservedValue() {
  return -1;
}
int TPluginDPC::GetDisplayBufCount() {
  return 1;
}
int TPluginDPC::GetFileHeadLength() {
  return 0;
}
int TPluginDPC::GetCurrentFrame() {
  return 0;
}
int TPluginDPC::GetTotalFrames() {
  return 0;
}
int TPluginDPC::GetSDKVersion() {
  return 0;
}
void TPluginDPC::ReservedCall() {}
bool TPluginDPC::SetCurrentFrame(int) {
  return false;
}
bool TPluginDPC::IsQuarterDisplay() {
  return false;
}
bool TPluginDPC::SetQuarterDisplay(bool) {
  return false;
}
int TPluginDPC::GetFileDuration(const std::string&) {
  return 0;
}
int TPluginDPC::GetFileFrameCount(const std::string&) {
  return 0;
}
bool TPluginDPC::SetStreamOpenMode(int) {
  return false;
}
bool TPluginDPC::OpenStream(const void*, int) {
  return false;
}
bool TPluginDPC::CloseStream() {
  return false;
}
bool TPluginDPC::InputData(const void*, int) {
  return false;
}
bool TPluginDPC::StepBack() {
  return false;
}
bool TPluginDPC::StepForward() {
  // Stepping forward is the one frame step sent to the plug-in; like other control codes it fails
  // without a valid PlayHandle.
  return Control(4100);
}
bool TPluginDPC::GetPictureSize(int*, int*) {
  return false;
}
bool TPluginDPC::ConvertToBmpFile(const void*, int, int, int, int, const std::string&) {
  return false;
}
bool TPluginDPC::ThrowBFrames(int) {
  return false;
}
bool TPluginDPC::SetPicQuality(int) {
  return false;
}
bool TPluginDPC::RefreshPlay() {
  return false;
}
bool TPluginDPC::ResetSourceBufFlag() {
  return false;
}
int TPluginDPC::GetSourceBufferRemain() {
  return 0;
}
bool TPluginDPC::RegisterDrawFun(TRPCDrawCallback, void*) {
  return false;
}
bool TPluginDPC::SetDisplayCallback(TRPCDisplayCallback) {
  return false;
}
bool TPluginDPC::SetOverlayMode(int, COLORREF) {
  return false;
}
bool TPluginDPC::CutFile(const std::string&, int, int) {
  return false;
}
bool TPluginDPC::ClearSourceBuffer() {
  return false;
}
bool TPluginDPC::GetColor(int*, int*, int*, int*) {
  return false;
}
bool TPluginDPC::SetColor(int, int, int, int) {
  return false;
}
int TPluginDPC::GetFileDurationAlt(const std::string&) {
  return 0;
}
int TPluginDPC::GetFileFrameCountAlt(const std::string&) {
  return 0;
}

bool TPluginDPC::Control(LONG Code, void* Value, LONG Length, intptr_t Out, intptr_t InOut) {
  const TPluginEntries* api = Api();
  // Api() is nullptr while the plug-in is not bound, and a bound one may still lack this entry, so
  // both are tested before the call.
  if (!api || !api->FilePlayControl || !Valid(PlayHandle)) return false;
  return api->FilePlayControl(PlayHandle, Code, static_cast<LONG*>(Value), Length, Out, InOut) != 0;
}

int TPluginDPC::FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) {
  // Cleared before anything can fail, so an unsuccessful search leaves an empty list and not the
  // files of the previous one.
  ClearRecFiles();
  const TPluginEntries* api = Api();
  if (!api || !api->FindFile || !api->FindGetData) return 0;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Start), to = remotefiles::SystemTimeOf(End);
  const LONG count = api->FindFile(LoginHandle, Channel, FindCode(RecType), 0, &from, &to);
  // No files (0) and a negative answer both go back unchanged, so the caller can tell them apart.
  if (count <= 0) return count;
  std::vector<TPluginFindRecord> records(static_cast<size_t>(count));
  // FindFile only gave the count; this call fetches the records. The buffer length is in bytes: 10
  // records of 292 bytes make 2920.
  api->FindGetData(LoginHandle, Channel, records.data(), static_cast<LONG>(records.size() * sizeof(TPluginFindRecord)));
  for (const auto& r : records) RecFiles.push_back(remotefiles::FileOfPluginRecord(r));
  return count;
}

void TPluginDPC::GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                             std::string* DeviceFileName) {
  const TRecFileInfo* f = remotefiles::FindByName(RecFiles, Name, true);
  if (!f) {
    // For an unknown name only the device file name is emptied; Size, Start and TotalSeconds keep
    // what they held.
    if (DeviceFileName) DeviceFileName->clear();
    return;
  }
  if (Size) *Size = f->FileSize;
  if (Start) *Start = f->StartTime;
  if (DeviceFileName) *DeviceFileName = f->FileName;
  TotalSeconds = remotefiles::PlayLength(*f);
}

bool TPluginDPC::DownloadByTime(int, int Channel, rpc::TDateTime Start, rpc::TDateTime End, const std::string& Path) {
  const TPluginEntries* api = Api();
  if (!LoggedIn || !api || !api->GetFileByTime) return false;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Start), to = remotefiles::SystemTimeOf(End);
  DownloadHandle = api->GetFileByTime(LoginHandle, Channel, 0, &from, &to, Path.c_str(), 0);
  // The handle is stored even when it is not valid, so the result has to come from the subclass's
  // Valid and not from a plain test for zero.
  return Valid(DownloadHandle);
}

bool TPluginDPC::StopDownload() {
  const TPluginEntries* api = Api();
  // A negative handle means no download. A 0, the field's initial value, is refused too unless the
  // subclass's Valid accepts 0 as a real handle.
  if (DownloadHandle < 0 || (DownloadHandle == 0 && !Valid(0)) || !api || !api->StopDownload) return false;
  const LONG r = api->StopDownload(DownloadHandle);
  // Forgotten even if the plug-in reports failure, so the same handle is not stopped twice.
  DownloadHandle = -1;
  return r != 0;
}
