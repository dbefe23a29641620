/*
 * Forms the C interface of the player. Exports work on the single manager in g_player, which
 * Player_Init creates and Player_Shutdown deletes; the ones that need it return an error or do
 * nothing while it is absent. Callers hold handles, which are channel indices shifted by
 * kHandleBase, and the shift is undone here before the manager is called. Simple settings are
 * written straight into the channel, while playing, capturing and sound are passed on to the
 * manager. Text for tips and recording paths is converted from GB2312 to UTF-8 first.
 */
#include "media/vireo/Vireo.h"

#include <cstring>
#include <string>

#include "compat/codepage.h"
#include "compat/export_guard.h"
#include "media/vireo/ChannelManager.h"
#include "sdk/D3DRender/D3DRender.h"

using vireo::CChannelManager;
using vireo::g_player;
using vireo::kChannelCount;
using vireo::kHandleBase;

namespace {

// Null without a player or when the manager has no channel for the index, so callers need just one
// test for both.
vireo::CMediaChannel* ChannelOf(int handle) {
  CChannelManager* player = g_player.load();
  return player != nullptr ? player->channel(handle - kHandleBase) : nullptr;
}

// Keeps unknown numbers out at Player_Init. Further down they would not be noticed: OutputCode and
// PictureBytes treat anything they do not list as UYVY.
bool IsRenderFormat(int format) {
  switch (format) {
    case 21:
    case 22:
    case 23:
    case 25:
    case 26:
    case 0x32315659:  // YV12
    case 0x32595559:  // YUY2
    case 0x59565955:  // UYVY
      return true;
    default:
      return false;
  }
}

// The conversion rule of every text export: the ANSI (GB2312) text as UTF-8 when it needs at most
// 260 characters with its terminator, else empty.
std::string AnsiText(const char* text) {
  if (text == nullptr) return {};
  std::string utf8 = compat::Gb2312ToUtf8(text);
  size_t characters = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
  // skipped, so a Chinese character of three bytes counts once. A text of 259 characters passes,
  // one of 260 comes back empty.
  for (unsigned char c : utf8) characters += (c & 0xC0) != 0x80 ? 1 : 0;
  return characters + 1 <= 260 ? utf8 : std::string();
}

// The first max characters of a UTF-8 text.
std::string FirstCharacters(const std::string& utf8, size_t max) {
  size_t characters = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Cuts in front of the first byte of the character that is too many, so no sequence is split.
    // With max 2, "aéb" is four bytes long and is cut at index 3, which leaves "aé".
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && characters++ == max) return utf8.substr(0, i);
  }
  return utf8;
}

}  // namespace

extern "C" {

int Player_Init(int format) {
  return compat::GuardExport("Player_Init", -1, [&] {
    if (!IsRenderFormat(format)) return -1;
    // A second call succeeds but keeps the existing manager and its format, even when another
    // valid format is given. Changing it takes a Player_Shutdown first.
    if (g_player.load() != nullptr) return 0;
    g_player.store(new CChannelManager(format));
    return 0;
  });
}

void Player_Shutdown() {
  compat::GuardExport("Player_Shutdown", 0, [] {
    CChannelManager* player = g_player.load();
    if (player == nullptr) return 0;
    // Sessions close (and their parse threads end) before the object goes.
    delete player;
    g_player.store(nullptr);
    return 0;
  });
}

// Needs Player_Init first. Null is accepted and switches the picture and snapshot events off,
// since the manager tests the pointer before each of those calls.
int Player_SetCallback(TPlayerFrameCallback callback) {
  CChannelManager* player = g_player.load();
  if (player == nullptr) return -1;
  player->callback.store(callback);
  return 0;
}

int Player_SetTips(int type, const char* text) {
  return compat::GuardExport("Player_SetTips", -1, [&] {
    CChannelManager* player = g_player.load();
    if (player == nullptr || (type != 1 && type != 2)) return -1;
    const std::string converted = AnsiText(text);
    // Null, empty and overlong texts all end up here, and the previous tip stays in place.
    if (converted.empty()) return -1;
    std::lock_guard lock(player->tipsLock);
    // Types 1 and 2 map to entries 0 and 1. Texts of 64 to 259 characters are shortened to 63, not
    // refused.
    player->tips[type - 1] = FirstCharacters(converted, 63);
    return 0;
  });
}

int Player_OpenStream(const char* url, const char* user, const char* password, int transport, int reserved,
                      int userValue) {
  return compat::GuardExport("Player_OpenStream", -1, [&] {
    CChannelManager* player = g_player.load();
    if (player == nullptr) return -1;
    const int index = player->OpenStream(url, user, password, transport, reserved, userValue);
    // Index 0 becomes kHandleBase itself; a negative index means failure and must not be shifted,
    // or it could look like a handle.
    return index < 0 ? -1 : index + kHandleBase;
  });
}

int Player_CloseStream(int handle) {
  return compat::GuardExport("Player_CloseStream", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->CloseStream(handle - kHandleBase);
  });
}

int Player_PlayStream(int handle, HWND window, int show) {
  return compat::GuardExport("Player_PlayStream", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->PlayStream(handle - kHandleBase, window, show);
  });
}

int Player_StopPlay(int handle) {
  return compat::GuardExport("Player_StopPlay", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->StopPlay(handle - kHandleBase);
  });
}

int Player_SetPlayCache(int handle, int frames) {
  vireo::CMediaChannel* ch = ChannelOf(handle);
  if (ch == nullptr || frames < 0) return -1;
  // PlayStream gives the record a pointer to this value, so a change reaches a running display
  // without binding again. The same holds for the OSD switch below.
  ch->playCache = frames;
  return 0;
}

int Player_ShowOSD(int handle, int on) {
  vireo::CMediaChannel* ch = ChannelOf(handle);
  if (ch == nullptr) return -1;
  ch->osd = on;
  return 0;
}

int Player_EnableMotionGraph(int handle, uint8_t rows, uint8_t cols, const uint8_t* cells, uint8_t fill,
                             uint8_t enable) {
  return compat::GuardExport("Player_EnableMotionGraph", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->EnableMotionGraph(handle - kHandleBase, rows, cols, cells, fill, enable);
  });
}

// Reports what HandToRecord noted from the latest video frame passed to a record. Unbinding sets
// the values back to 0, so a result of 0 can come with zeros. Each output pointer may be null.
int Player_GetVideoInfo(int handle, int* codec, int* width, int* height) {
  vireo::CMediaChannel* ch = ChannelOf(handle);
  if (ch == nullptr) return -1;
  if (codec != nullptr) *codec = ch->codec;
  if (width != nullptr) *width = ch->width;
  if (height != nullptr) *height = ch->height;
  return 0;
}

// A result of 0 means the request was queued; the file is written when the next picture is
// decoded.
int Player_Capture2File(int handle, const char* path) {
  return compat::GuardExport("Player_Capture2File", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->Capture2File(handle - kHandleBase, path);
  });
}

// Can block for up to two seconds unless called from the picture callback. The buffer must hold
// the whole picture with rows padded to four bytes, as its size is not passed.
int Player_Capture2Memory(int handle, void* buffer) {
  return compat::GuardExport("Player_Capture2Memory", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->Capture2Memory(handle - kHandleBase, buffer);
  });
}

int Player_GetD3dFormat(int* formats, int* adapterFlag) {
  return compat::GuardExport("Player_GetD3dFormat", -1, [&] {
    // Filled in before formats is checked, so a caller can ask for the adapter flag alone and
    // still gets it along with the -1.
    if (adapterFlag != nullptr) *adapterFlag = vireo::DisplayAdapterProbe();
    if (formats == nullptr) return -1;
    if (D3D_GetSupportFormat(formats) == 0) return 0;
    // The renderer lists nothing: one format, GDI.
    formats[0] = 1;
    // The fallback list is valid although -1 follows, so the array needs room for at least two
    // entries.
    formats[1] = 26;
    return -1;
  });
}

int Player_SyncPlayback(int count, int* handles) {
  if (g_player.load() != nullptr && count > 0 && handles != nullptr)
    for (int i = 0; i < count; ++i) handles[i] -= kHandleBase;
  return -1;
}

int Player_ExportToFile(int, int, int, const char*) {
  return -1;
}

int Player_SetPlaySpeed(int, int speed) {
  if (g_player.load() == nullptr || (speed >= 0 && speed <= 7)) return -1;
  return 8;
}
int Player_GetPlaySpeed() {
  return 8;
}
int Player_NextFrame() {
  return g_player.load() != nullptr ? -1 : 8;
}

int Player_PlaySound(int handle) {
  return compat::GuardExport("Player_PlaySound", -1, [&] {
    CChannelManager* player = g_player.load();
    const int index = handle - kHandleBase;
    // PlaySound is given a bare index and not a channel, so the range is checked here; a handle
    // below kHandleBase turns negative.
    if (player == nullptr || index < 0 || index >= kChannelCount) return -1;
    return player->PlaySound(index);
  });
}
int Player_StopSound() {
  return compat::GuardExport("Player_StopSound", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->StopSound();
  });
}
// The handle is ignored: the volume belongs to the player as a whole, not to one channel.
int Player_SetVolume(int, int volume) {
  return compat::GuardExport("Player_SetVolume", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->SetVolume(volume);
  });
}
int Player_GetVolume() {
  return compat::GuardExport("Player_GetVolume", -1, [&] {
    CChannelManager* player = g_player.load();
    return player == nullptr ? -1 : player->GetVolume();
  });
}

int Player_SetRecordingParams(int handle, const TRecordingParams* params) {
  vireo::CMediaChannel* ch = ChannelOf(handle);
  if (ch == nullptr || params == nullptr) return -1;
  std::lock_guard lock(ch->channelLock);
  // Copied under the lock UnbindChannelLocked takes to clear the same parameters. They last only
  // until the channel is unbound, so they must be set again after Player_StopPlay.
  std::memcpy(&ch->params, params, sizeof ch->params);
  return 0;
}

TRecordingParams* Player_GetRecordingParams(int handle) {
  vireo::CMediaChannel* ch = ChannelOf(handle);
  // Points into the channel itself, not to a copy, so the contents change with the next set or
  // unbind.
  return ch != nullptr ? &ch->params : nullptr;
}

int Player_RecordingToLocalFile(int handle, const char* path) {
  return compat::GuardExport("Player_RecordingToLocalFile", -1,
                             [&] { return vireo::RecordingToLocalFile(ChannelOf(handle), AnsiText(path)); });
}
int Player_StopRecordingToLocalFile(int handle) {
  vireo::CMediaChannel* ch = ChannelOf(handle);
  if (ch == nullptr) return -1;
  vireo::StopRecordingToLocalFile(ch);
  return 0;
}

int Player_GetRecordingStatus() {
  return 0;
}
int Player_GetLastError() {
  return 0;
}

// From here to the end of the extern "C" block the result is a fixed -1 that does not depend on
// the player, so it is the same before and after Player_Init.
int Player_AddDisk() {
  return -1;
}
int Player_ChangePlayTime() {
  return -1;
}
int Player_DelDisk() {
  return -1;
}
int Player_FileSeek() {
  return -1;
}
int Player_GetDeviceListByDate() {
  return -1;
}
int Player_GetDiskList() {
  return -1;
}
int Player_GetDiskStatus() {
  return -1;
}
int Player_GetRecDate() {
  return -1;
}
int Player_GetRecTimeByUSN() {
  return -1;
}
int Player_InitialDisk() {
  return -1;
}
int Player_IsSoundPlaying() {
  return -1;
}
int Player_SetRecordingStrategy() {
  return -1;
}
int Player_SetStorageStrategy() {
  return -1;
}
int Player_StartPlayFile() {
  return -1;
}
int Player_StartPlayback() {
  return -1;
}
int Player_StopPlayFile() {
  return -1;
}
int Player_StopPlayback() {
  return -1;
}

}  // extern "C"

int Player_PlayFile(const char*, HWND) {
  return 0;
}
