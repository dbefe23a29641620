/*
 * Publishes the cameras of the device tree as channels of a relay client and answers that client's
 * requests with the device sessions. SetActive stops or starts the client on the calling thread
 * when it is off and no switch is queued or running; otherwise it queues a task, which SwitchLoop
 * runs on its own thread, one at a time and in order. switch_lock_ guards the queue and its flags,
 * and switch_changed_ signals both new work and idleness. Stream data goes from a reader's
 * OnRelayData through OnStreamData to SendStream, and is held back until the stream's HeaderSent
 * is set.
 */
#include "client/main/RSCore.h"

#include <cstdio>

#include "client/base/PureAPI.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/power.h"

namespace corvel::relay {

using corvel::mainwnd::WM_RESTART_APP;

TRSCore::TRSCore() : Client(std::make_unique<TRSClient>()) {
  Client->OnStreamRequest = [this](TRSClient* c, bool open, TRSStream* s) { return OnStreamRequest(c, open, s); };
  Client->OnPTZRequest = [this](TRSClient* c, const TRelayPTZ& p) { return OnPTZRequest(c, p); };
  Client->OnRemoteCommand = [this](TRSClient* c, int v) { OnRemoteCommand(c, v); };
  Client->OnTimeSet = [this](TRSClient* c) { OnRelayTimeSet(c); };
  // Started last, when the handlers are in place: the loop takes switch_lock_ and touches the
  // queue at once.
  switcher_ = std::thread([this] { SwitchLoop(); });
}

TRSCore::~TRSCore() {
  {
    // A switch-on waiting behind a switch-off is not wanted any more.
    std::lock_guard<std::mutex> g(switch_lock_);
    switches_.clear();
  }
  // With the queue emptied, this stops the client here or queues one switch-off, behind a task
  // that may still be running.
  SetActive(false);
  if (!WaitIdle(std::chrono::milliseconds(950))) {
    // The program closes: the server that does not answer is not waited for any longer.
    compat::OutputDebugString("relay: the logout takes longer than 1 s; not waiting for the server");
    // Must come before the join below, which waits for the running task and so for whatever its
    // logout still waits for.
    Client->Abort();
  }
  {
    // The flag is set under the lock so that the loop cannot miss it between testing its condition
    // and going to sleep.
    std::lock_guard<std::mutex> g(switch_lock_);
    switch_end_ = true;
  }
  switch_changed_.notify_all();
  if (switcher_.joinable()) switcher_.join();
  // Freed only after the join, since the queued tasks use Client, and while the managers' pointers
  // its close handler needs still exist.
  Client.reset();
}

void TRSCore::SwitchLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> g(switch_lock_);
      // Reached at the start and after each task, so this one place reports idleness to WaitIdle.
      switching_ = false;
      switch_changed_.notify_all();
      switch_changed_.wait(g, [&] { return switch_end_ || !switches_.empty(); });
      // An empty queue here means switch_end_ is set. Tasks still queued at the end are run first,
      // so the last switch-off is not skipped.
      if (switches_.empty()) return;
      task = std::move(switches_.front());
      switches_.pop_front();
      // Set under the same lock as the pop; otherwise Stopping and WaitIdle could see an empty
      // queue and no running task in between.
      switching_ = true;
    }
    try {
      // Runs without the lock, so SetActive and Stopping do not wait for a slow logout. An
      // exception leaving the thread function would end the program, hence the catch.
      task();
    } catch (...) {
      compat::TraceError("relay: switching the relay client threw");
    }
  }
}

bool TRSCore::Stopping() {
  std::lock_guard<std::mutex> g(switch_lock_);
  return switching_ || !switches_.empty();
}

bool TRSCore::WaitIdle(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(switch_lock_);
  return switch_changed_.wait_for(g, Timeout, [&] { return !switching_ && switches_.empty(); });
}

void TRSCore::Stop() {
  Client->SetActive(false);
  Client->ClearChannels();
}

void TRSCore::Start(const std::vector<TCamera>& Cameras, const TRSSettings& Settings, bool AllowReboot,
                    bool AllowClock) {
  // Clears what an earlier start left, so a camera is not published twice.
  Client->ClearChannels();
  for (const TCamera& camera : Cameras) {
    auto c = Client->AddChannel();
    c->Host = camera.Host;
    c->Port = camera.Port;
    c->Vendor = camera.Vendor;
    c->CameraIndex = camera.Index;
    c->CameraName = camera.Name;
  }
  Client->SetSettings(Settings);
  Client->AllowRemoteReboot = AllowReboot;
  Client->AllowRemoteClock = AllowClock;
  // With an empty host the channels and settings are in place but the client stays off.
  if (!Settings.Host.empty()) Client->SetActive(true);
}

void TRSCore::SwitchTo(const std::string& Host, int Port, const std::string& SID) {
  SetActive(false);
  SetHost(Host);
  SetPort(Port);
  SetSID(SID);
  SetActive(true);
}

void TRSCore::SetActive(bool On) {
  if (!On) {
    std::lock_guard<std::mutex> g(switch_lock_);
    // A client that is off talks to nobody: freeing its channels is quick and done here.
    if (!switching_ && switches_.empty() && !Client->Active) {
      // Done with switch_lock_ held, so no other switch can be queued or begun halfway through.
      Stop();
      return;
    }
    switches_.push_back([this] { Stop(); });
    switch_changed_.notify_all();
    return;
  }
  // The tree and the settings are read before the lock is taken and copied into the task, which
  // may run after the caller has changed them.
  std::vector<TCamera> cameras;
  if (DeviceManager != nullptr) {
    std::vector<std::pair<std::string, TNetDVR*>> devices;
    DeviceManager->GetDevices(devices);
    for (const auto& [name, device] : devices) {
      for (int j = 0; j < device->ChannelCount; ++j) {
        cameras.push_back({device->Host, static_cast<uint16_t>(device->Port), static_cast<uint8_t>(device->Vendor), j,
                           GetCameraName(device, j)});
        char text[300];
        std::snprintf(text, sizeof text, "add host to rs %s, %d", device->Host.c_str(), j);
        compat::OutputDebugString(text);
      }
    }
  }
  const bool reboot = ReadSettingBool("PlatformRemoteReboot", false);
  const bool clock = ReadSettingBool("PlatformRemoteClock", false);
  std::lock_guard<std::mutex> g(switch_lock_);
  // All three conditions are needed: a client that is off may still have a queued start ahead of
  // this call.
  if (!switching_ && switches_.empty() && !Client->Active) {
    Start(cameras, settings_, reboot, clock);
    return;
  }
  // Behind the switch-off under way (a client that is on is switched off first, as before).
  switches_.push_back([this, cameras = std::move(cameras), settings = settings_, reboot, clock] {
    Stop();
    Start(cameras, settings, reboot, clock);
  });
  switch_changed_.notify_all();
}

void TRSCore::SendHeader(TNetDVRDataBase* Reader, TRSStream* Stream) {
  const int size = Reader->HeaderSize;
  // The open and the device's callback can both get here, and the exchange lets only one of them
  // send. While the size is 0 the flag stays clear, so later data tries again.
  if (size > 0 && !Stream->HeaderSent.exchange(true)) Client->SendStream(Stream, Reader->Header, true, size);
}

bool TRSCore::OnStreamRequest(TRSClient*, bool Open, TRSStream* Stream) {
  if (DVRMgr == nullptr || StreamMgr == nullptr) return false;
  TRSChannel* channel = Stream->Channel;
  if (!Open) {
    // The client raises a close only for the one who cleared ReaderAttached.
    auto* reader = static_cast<TNetDVRDirect*>(Stream->Reader);
    if (reader == nullptr) return false;
    // Cleared before the reader is released, so a repeated close finds null and returns false.
    Stream->Reader = nullptr;
    StreamMgr->RemoveReader(reader);
    compat::OutputDebugString("Delete StreamMgr Channel " + std::to_string(channel->CameraIndex));
    StreamMgr->ReleaseReader(reader);
    return true;
  }
  const TSessionPtr session = DVRMgr->FindDevice(channel->Host, channel->Port);
  if (!session) return false;
  auto* reader = new TNetDVRDirect();
  reader->Attach(session.get(), 0, false);
  reader->Channel = channel->CameraIndex;
  reader->Sub = static_cast<uint8_t>(Stream->Index);
  reader->Mode = 5;
  reader->Host = session->Host;
  reader->Port = static_cast<uint16_t>(session->Port);
  reader->Window = nullptr;
  // The way back from the reader to its stream: OnStreamData casts Cell to TRSStream.
  reader->Cell = Stream;
  Stream->HeaderSent = false;
  reader->OnRelayData = [this](TNetDVRDataBase* r, const void* data, int size) { OnStreamData(r, data, size); };
  Stream->Reader = reader;
  StreamMgr->AddReader(reader);
  // Set before the open, because OnStreamData drops data that arrives while it is false.
  Stream->ReaderAttached = true;
  const bool ok = StreamMgr->OpenSubChannel(reader, true, true);
  compat::OutputDebugString("add stream. " + std::to_string(channel->RemoteChannel.load()));
  // Sends the header if the open already made it known; if not, OnStreamData sends it with the
  // first data that finds one.
  SendHeader(reader, Stream);
  return ok;
}

void TRSCore::OnStreamData(TNetDVRDataBase* Reader, const void* Data, int Size) {
  auto* stream = static_cast<TRSStream*>(Reader->Cell);
  if (stream == nullptr || !stream->ReaderAttached) return;
  if (!stream->HeaderSent) SendHeader(Reader, stream);
  // Tested again because SendHeader may have had no header yet; such data is dropped.
  if (stream->HeaderSent) Client->SendStream(stream, Data, false, Size);
}

bool TRSCore::OnPTZRequest(TRSClient*, const TRelayPTZ& PTZ) {
  // The platform's camera number selects a channel; the device is then driven by that channel's
  // own CameraIndex.
  const auto channel = Client->GetChannel(static_cast<int>(PTZ.Camera));
  if (!channel || DVRMgr == nullptr) return false;
  const TSessionPtr session = DVRMgr->FindDevice(channel->Host, channel->Port);
  if (!session) return false;
  const auto camera = static_cast<uint8_t>(channel->CameraIndex);
  // Commands 30 to 32 always start; the others stop when the stop flag is set.
  if ((PTZ.Command >= 30 && PTZ.Command <= 32) || !PTZ.Stop)
    return session->PTZControl(camera, PTZ.Command, PTZ.Speed) != 0;
  return session->PTZStopControl(camera, PTZ.Command, PTZ.Speed) != 0;
}

void TRSCore::OnRemoteCommand(TRSClient*, int Value) {
  if (Value == 1) {
    // Posted, so the relay's thread does not wait for the main window. Values other than 1 and 2
    // are ignored.
    compat::PostMessage(MainWindow, WM_RESTART_APP, 0, 0);
  } else if (Value == 2) {
    ShutdownWindows(compat::EWX_REBOOT | compat::EWX_FORCE);
  }
}

void TRSCore::OnRelayTimeSet(TRSClient*) {
  if (DVRMgr != nullptr) DVRMgr->RequestTimeSync();
}

}  // namespace corvel::relay
