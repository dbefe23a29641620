#pragma once
// TJBNetDVS: the JB make's core (makes 11 and 29), the direct-stream form of TPluginDVR on the JB
// row, whose streams of channels 0 to 3 reach the session's readers in the HH stream layout: each
// main and sub stream has its repackager (TJB2HHCore), slot channel x 2 + sub, made when Login
// builds the channel list. Data of other channels reaches nobody.
//
// Threads: the stream callback runs on the plug-in's threads and uses the stream's repackager
// alone; the repackagers are made and freed only while no stream is open (Login's first build,
// the destructor after every stream is closed).

#include <array>
#include <memory>

#include "scoutel/lib/JB2HHCore.h"
#include "scoutel/lib/PluginDVRCore.h"

namespace scoutel {

extern const TMakePolicy JBPolicy;

class TJBNetDVS : public TPluginDVR {
 public:
  static constexpr const char* kClassName = "TJBNetDVS";
  static constexpr int kSlots = 8;
  static const TNetDVRClass Class;
  TJBNetDVS() : TPluginDVR(JBPolicy) {}
  ~TJBNetDVS() override;

  // nullptr outside 0..7 and for a slot without a repackager.
  TJB2HHCore* GetRepackager(int slot) const;
  void FreeRepackagers();

 protected:
  TPluginDataCallback StreamCallback() const override;
  void ChannelsRebuilt() override;

 private:
  std::array<std::unique_ptr<TJB2HHCore>, kSlots> repackagers_;
};

}  // namespace scoutel
