#pragma once
// A Hik session logged in to the simulated NVR, with a stream manager that lists its channels,
// and relay readers that count what they are handed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/StreamMgr.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace streamtest {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// A relay reader that counts its blocks and bytes and says when it is freed.
class CountingReader : public TNetDVRDirect {
 public:
  explicit CountingReader(std::atomic<int>* freed = nullptr) : freed_(freed) {
    Mode = 5;
    OnRelayData = [this](TNetDVRDataBase*, const void* buffer, int size) {
      last = buffer;
      blocks++;
      bytes += size;
    };
  }
  ~CountingReader() override {
    if (freed_) (*freed_)++;
  }
  std::atomic<int> blocks{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<const void*> last{nullptr};

 private:
  std::atomic<int>* freed_;
};

class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override { THikNetDVR::Startup(); }
  void TearDown() override {
    mgr_.reset();
    session_.reset();
    THikNetDVR::Cleanup();
  }
  // Starts the device, logs the session in and lists its channels with a manager.
  void Start(const std::string& extra = {}) {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(extra));
    ASSERT_TRUE(sim_);
    const auto ep = *sim_->DeviceEndpoint("dvr");
    session_ = std::make_unique<THikNetDVR>();
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = "12345";
    session_->UseDataCallback = true;
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
    mgr_ = std::make_unique<TStreamMgr>(nullptr);
    TStreamDVR* dvr = mgr_->AddDevice(session_.get());
    for (int i = 0; i < session_->ChannelCount; ++i) dvr->AddChannel(i);
  }
  // A reader of the session's channel and sub stream, without a player.
  template <class R = CountingReader, class... Args>
  R* MakeReader(int channel, uint8_t sub, Args&&... args) {
    auto* r = new R(std::forward<Args>(args)...);
    r->Host = session_->Host;
    r->Port = static_cast<uint16_t>(session_->Port);
    r->Channel = channel;
    r->Sub = sub;
    r->Attach(session_.get(), 0, false);
    return r;
  }
  int Count(const std::string& line) const {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  bool WaitCount(const std::string& line, int n, std::chrono::milliseconds timeout = 5000ms) const {
    return WaitFor([&] { return Count(line) >= n; }, timeout);
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<THikNetDVR> session_;
  std::unique_ptr<TStreamMgr> mgr_;
};

}  // namespace streamtest
