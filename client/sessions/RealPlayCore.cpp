/*
 * Holds what the ports share: a table from ids to live ports, default answers for operations a
 * derived class may leave out, the play-state changes, and helpers for cutting files, scaling and
 * clearing. A derived port calls its library and then the matching Done method, which updates the
 * fields before it raises OnStateChange. The library's file-end callback brings back an id, which
 * the table turns into a port or into nothing.
 */
#include "client/sessions/RealPlayCore.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "compat/export_guard.h"
#include "compat/message.h"
#include "compat/video_surface.h"

namespace {

// The ports by id, for the file-end callback. Ids are never reused.
std::mutex g_ports_lock;
std::map<intptr_t, TRPCBase*> g_ports;  // guarded by g_ports_lock
// Starting at 1 leaves 0 unused, so a callback with a null user value finds no port.
intptr_t g_next_id = 1;                 // guarded by g_ports_lock

}  // namespace

TRPCBase::TRPCBase() {
  std::lock_guard<std::mutex> g(g_ports_lock);
  id_ = g_next_id++;
  g_ports[id_] = this;
}

// The derived class is already destroyed here while the id is still in the table, so its library's
// callbacks must have ended by then.
TRPCBase::~TRPCBase() {
  {
    std::lock_guard<std::mutex> g(g_ports_lock);
    g_ports.erase(id_);
  }
  ClearRecFiles();
}

void TRPCBase::AssignPort(int Index) {
  Port = Index;
}
int TRPCBase::GetDownloadPos() {
  return 0;
}
bool TRPCBase::LoadPlayerLibrary() {
  return false;
}
bool TRPCBase::CapturePictureEx(int, int, const std::string&) {
  return false;
}
bool TRPCBase::CaptureJpeg(std::string&) {
  return false;
}
bool TRPCBase::Login(const std::string&, const std::string&, const std::string&, int) {
  return false;
}
bool TRPCBase::Logout() {
  return false;
}
int TRPCBase::FindFiles(int, int, rpc::TDateTime, rpc::TDateTime) {
  return 0;
}
void TRPCBase::GetFileInfo(const std::string&, uint32_t*, rpc::TDateTime*, std::string* DeviceFileName) {
  if (DeviceFileName) DeviceFileName->clear();
}
bool TRPCBase::PlayByTime(int, int, rpc::TDateTime, rpc::TDateTime, int, int) {
  return false;
}
bool TRPCBase::DownloadByTime(int, int, rpc::TDateTime, rpc::TDateTime, const std::string&) {
  return false;
}
bool TRPCBase::DownloadByName(const std::string&, const std::string&) {
  return false;
}
bool TRPCBase::StopDownload() {
  return false;
}

void TRPCBase::GetRecFileInfo(int Index, TRecFileInfo* Info) const {
  if (!Info || Index < 0 || static_cast<size_t>(Index) >= RecFiles.size()) return;
  *Info = RecFiles[static_cast<size_t>(Index)];
}

void TRPCBase::ClearRecFiles() {
  RecFiles.clear();
}

int TRPCBase::ColorToPlayer(int Value) {
  return static_cast<int>(std::nearbyint(Value / 100.0 * 128.0));
}
// The 129 player values share 101 panel values: 2 gives 1.56, so 2, which goes back as 2.56, so 3.
// A panel value does survive its round trip. A player value of 16 gives 12.5, which rounds to the
// even 12.
int TRPCBase::ColorFromPlayer(int Value) {
  return static_cast<int>(std::nearbyint(Value / 128.0 * 100.0));
}

void TRPCBase::DoStateChange() {
  if (OnStateChange) OnStateChange(this, State);
}

// A failed start changes no field but still raises the event, with the state as it was.
void TRPCBase::PlayDone(bool Ok) {
  if (Ok) {
    Playing = true;
    State = RPC_STATE_PLAYING;
    SpeedLevel = 0;
    ThrowBFrames(0);
  }
  DoStateChange();
}

void TRPCBase::PauseDone(bool On, bool Ok) {
  if (On && Ok) State = RPC_STATE_PAUSED;
  DoStateChange();
}

void TRPCBase::FastDone() {
  State = RPC_STATE_FAST;
  if (SpeedLevel < 4) ++SpeedLevel;
  // From level 0 the first call gives 1 and leaves the B-frame setting alone; the second gives 2
  // and asks for 2 to be thrown. At 4 the level stays and the event is still raised.
  if (SpeedLevel > 1) ThrowBFrames(2);
  DoStateChange();
}

void TRPCBase::SlowDone() {
  State = RPC_STATE_SLOW;
  if (SpeedLevel > -4) --SpeedLevel;
  // Coming down from 4, levels 3, 2 and 1 keep the B-frame setting; it is cleared on reaching 0.
  if (SpeedLevel <= 0) ThrowBFrames(0);
  DoStateChange();
}

void TRPCBase::StopDone() {
  SpeedLevel = 0;
  Playing = false;
  State = RPC_STATE_STOPPED;
  DoStateChange();
}

void TRPCBase::FileOpening() {
  State = RPC_STATE_OPENED;
  DoStateChange();
}

// Unlike StopDone, this raises no event and leaves Playing and SpeedLevel alone.
void TRPCBase::FileClosed() {
  State = RPC_STATE_STOPPED;
  Opened = false;
}

bool TRPCBase::CopyKeyFrameSpan(const std::string& Source, const std::string& Dest, int HeadLength, int64_t From,
                                int64_t To, size_t Block) {
  if (HeadLength < 0 || From < HeadLength || To <= From || Block == 0 || Dest.empty()) return false;
  std::ifstream in(Source, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const std::filesystem::path dest(Dest);
  // The temporary file lies beside Dest, so the rename stays within one directory; the random
  // suffix keeps two cuts to the same Dest apart.
  const std::filesystem::path part = dest.string() + ".part" + std::to_string(std::random_device{}());
  bool ok = false;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::vector<char> buf(std::max<size_t>(Block, static_cast<size_t>(HeadLength)));
    ok = true;
    if (HeadLength > 0) {
      in.read(buf.data(), HeadLength);
      ok = in.gcount() == HeadLength && static_cast<bool>(out.write(buf.data(), HeadLength));
    }
    in.seekg(From);
    int64_t left = To - From;
    while (ok && left > 0) {
      const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(Block)));
      in.read(buf.data(), n);
      if (in.gcount() != n || !out.write(buf.data(), n)) ok = false;
      left -= n;
    }
    // Bytes still in the stream's buffer are written now, so that a full disk is noticed before
    // the rename. The end of the block then closes the file.
    out.flush();
    ok = ok && static_cast<bool>(out);
  }
  if (ok) {
    std::filesystem::remove(dest, ec);
    // The rename sets ec anew, so it alone decides the result, whatever the removal before it
    // reported.
    std::filesystem::rename(part, dest, ec);
    ok = !ec;
  }
  if (!ok) std::filesystem::remove(part, ec);
  return ok;
}

bool TRPCBase::ScaleToPicture(HWND Wnd, int PictureWidth, int PictureHeight, RECT* Rect) {
  RECT client{};
  if (!Rect || !compat::GetClientRect(Wnd, &client)) return false;
  const int cw = client.right - client.left, ch = client.bottom - client.top;
  if (cw <= 0 || ch <= 0) return false;
  // A 1920 by 1080 picture in a 960 by 540 window gives 2 for both factors, so a left edge of 100
  // becomes 200.
  const double sx = static_cast<double>(PictureWidth) / cw, sy = static_cast<double>(PictureHeight) / ch;
  Rect->left = static_cast<LONG>(std::nearbyint(Rect->left * sx));
  Rect->right = static_cast<LONG>(std::nearbyint(Rect->right * sx));
  Rect->top = static_cast<LONG>(std::nearbyint(Rect->top * sy));
  Rect->bottom = static_cast<LONG>(std::nearbyint(Rect->bottom * sy));
  return true;
}

void TRPCBase::ClearWindow() const {
  if (Window == nullptr) return;
  if (auto surface = compat::GetSurface(Window)) {
    surface->Clear();
    // The window takes the (now empty) picture and paints its background.
    compat::PostMessage(Window, compat::WM_VIDEO_PICTURE, 0, 0);
  }
}

TRPCBase* TRPCBase::PortOfCallbackUser(void* User) {
  std::lock_guard<std::mutex> g(g_ports_lock);
  auto it = g_ports.find(reinterpret_cast<intptr_t>(User));
  return it == g_ports.end() ? nullptr : it->second;
}

void COMPAT_STDCALL TRPCBase::FileEndCallBack(LONG, void* User) {
  compat::GuardBoundary("platform: a player port's file-end callback", [&] {
    TRPCBase* port = PortOfCallbackUser(User);
    if (!port) return;
    // The port is read again after this handler returns, so the handler must not free it.
    if (port->OnFileEnd) port->OnFileEnd(port);
    if (port->NotifyWindow != nullptr)
      compat::PostMessage(port->NotifyWindow, port->NotifyMessage, static_cast<WPARAM>(port->Port), 0);
  });
}
