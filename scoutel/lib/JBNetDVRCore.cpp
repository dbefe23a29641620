/*
 * Passes the plug-in's stream data through one repackager per stream and on to the session's and
 * then the channel's readers. StreamCallback supplies the callback, whose user value is the
 * sub-channel that leads back to channel and session. Data flows only after ChannelsRebuilt has
 * made the repackagers.
 */
#include "scoutel/lib/JBNetDVRCore.h"

#include "scoutel/lib/PluginMakes.h"

namespace scoutel {
namespace {

void COMPAT_STDCALL OnJBStreamData(LONG, LONG type, const BYTE* buffer, LONG size, intptr_t user) {
  auto* sub = reinterpret_cast<TSubChannel*>(user);
  if (!sub || !buffer || size < 0 || sub->Index > 1) return;
  TDVRChannel* channel = sub->Owner;
  auto* session = static_cast<TJBNetDVS*>(channel->Owner);
  if (!session || !session->LoggedIn) return;
  // Channel 3, sub 1 gives slot 7; channel 4 gives slot 8 or 9, for which GetRepackager returns
  // null.
  TJB2HHCore* repackager = session->GetRepackager(channel->Number * 2 + sub->Index);
  if (!repackager) return;
  const auto bytes = static_cast<size_t>(size);
  if (type == 0) {
    THHStreamHeader header;
    int length = 0;
    if (!repackager->BuildStreamHeader(buffer, bytes, header, length)) return;
    channel->SetStreamHeader(&header, length, sub->Index);
    if (session->OnStreamHeader) session->OnStreamHeader(session);
    return;
  }
  int length = 0;
  const uint8_t* frame = nullptr;
  repackager->RepackFrame(buffer, bytes, length, frame);
  // Both -1 (incomplete) and 0 (dropped) leave frame null, so neither may reach the readers.
  if (length < 1) return;
  if (session->OnData) session->OnData(session, channel, sub->Index, frame, length);
  channel->GetSubChannel(sub->Index)->LastData = compat::Now();
  if (channel->OnData) channel->OnData(session, channel, sub->Index, frame, length);
}

}  // namespace

const TNetDVRClass TJBNetDVS::Class = MakePluginClass<TJBNetDVS, JBPolicy>();

TJBNetDVS::~TJBNetDVS() {
  // Every stream closed before the repackagers its callbacks use go.
  Shutdown();
  FreeRepackagers();
}

TJB2HHCore* TJBNetDVS::GetRepackager(int slot) const {
  return slot >= 0 && slot < kSlots ? repackagers_[static_cast<size_t>(slot)].get() : nullptr;
}

void TJBNetDVS::FreeRepackagers() {
  for (auto& r : repackagers_) r.reset();
}

TPluginDataCallback TJBNetDVS::StreamCallback() const {
  return &OnJBStreamData;
}

// Frees all slots first, so a shorter channel list keeps no old repackagers: with 2 channels,
// slots 0 to 3 are filled and 4 to 7 stay null.
void TJBNetDVS::ChannelsRebuilt() {
  FreeRepackagers();
  for (int i = 0; i < 4 && i < ChannelCount; ++i) {
    repackagers_[static_cast<size_t>(2 * i)] = std::make_unique<TJB2HHCore>();
    repackagers_[static_cast<size_t>(2 * i + 1)] = std::make_unique<TJB2HHCore>();
  }
}

}  // namespace scoutel
