// The session base: channel objects, sub-channel mapping, stored stream headers, the stream list,
// and the address helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/resolve.h"
#include "scoutel/DEVConst.h"
#include "scoutel/KvzGlobal.h"
#include "scoutel/NetDVRCore.h"
#include "scoutel/lib/HikNetDVRCore.h"

namespace scoutel {
namespace {

// A session that never logged in: the base's own behaviour, no SDK call beyond the coders.
struct SessionBase : testing::Test {
  SessionBase() {
    session.ChannelCount = 10;
    for (int i = 0; i < 10; ++i) session.AppendChannel(std::make_unique<TDVRChannel>(i, &session));
  }
  THikNetDVR session;
};

TEST_F(SessionBase, ChannelsHeadersAndSubChannels) {
  TDVRChannel* ch = session.GetChannel(9);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->GetName(), "Camera 10");
  EXPECT_EQ(session.GetChannel(0)->GetName(), "Camera 01");
  EXPECT_EQ(TDVRChannel(99, &session).GetName(), "Camera 100");
  EXPECT_EQ(TDVRChannel(-2, &session).GetName(), "Camera -01");  // as "%.2d" writes it
  EXPECT_EQ(session.GetChannel(10), nullptr);
  EXPECT_EQ(session.GetChannel(-1), nullptr);

  // A 3000-byte header keeps its first 1024 bytes; a second replaces the first.
  std::vector<uint8_t> big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  ch->SetStreamHeader(big.data(), static_cast<int>(big.size()), 0);
  EXPECT_EQ(ch->StreamHeader(0), std::vector<uint8_t>(big.begin(), big.begin() + 1024));
  ch->SetStreamHeader("DHAV", 4, 0);
  EXPECT_EQ(ch->StreamHeader(0), std::vector<uint8_t>({'D', 'H', 'A', 'V'}));

  struct Case {
    bool four;
    uint8_t sub;
    uint8_t index;
  };
  for (const Case c : {Case{false, 0, 0}, Case{false, 1, 1}, Case{false, 3, 1}, Case{false, 255, 1}, Case{true, 3, 3},
                       Case{true, 6, 2}, Case{true, 255, 3}}) {
    session.FourSubStreams = c.four;
    EXPECT_EQ(ch->GetSubChannel(c.sub)->Index, c.index) << "four=" << c.four << " sub=" << int(c.sub);
  }
  // Subs above 1 share sub channel 1's header without FourSubStreams.
  session.FourSubStreams = false;
  ch->SetStreamHeader("XMAV", 4, 7);
  EXPECT_EQ(ch->StreamHeader(1), std::vector<uint8_t>({'X', 'M', 'A', 'V'}));

  // ClearChannels fires OnChannelFree for every channel before freeing it.
  int freed = 0;
  session.OnChannelFree = [&](TDVRChannel*) { ++freed; };
  session.ClearChannels();
  EXPECT_EQ(freed, 10);
  EXPECT_EQ(session.ChannelCount, 0);
}

TEST_F(SessionBase, StreamRecords) {
  session.AddStream({0, 0, 5});
  session.AddStream({1, 1, 6});
  EXPECT_EQ(session.RemoveStreamHandle(99), -1);
  EXPECT_EQ(session.StreamCount(), 2);
  EXPECT_EQ(session.RemoveStreamHandle(6), 1);
  EXPECT_EQ(session.StreamCount(), 1);
  session.ClearStreams();
  EXPECT_EQ(session.StreamCount(), 0);
}

TEST(KvzGlobal, AddressTexts) {
  struct Case {
    const char* text;
    bool ip;
  };
  for (const Case c :
       {Case{"1.2.3", false}, Case{"10.0.0.1", true}, Case{"1.2.3.4", true}, Case{"  ", false},
        Case{"nvr.example", false}, Case{"255.255.255.255", false}, Case{"1.2.3.", false}, Case{"300.1.1.1", false}})
    EXPECT_EQ(IsIPAddress(c.text), c.ip) << c.text;
  compat::SetResolverOverride({{"nvr.example", "127.0.0.9"}});
  EXPECT_EQ(ResolveHostIP("nvr.example"), "127.0.0.9");
  EXPECT_EQ(ResolveHostIP("10.0.0.1"), "10.0.0.1");
  // An unknown name gives no address at all (no stand-in address is made up).
  EXPECT_EQ(ResolveHostIP("missing.example"), "");
  compat::ClearResolverOverride();
}

TEST(KvzGlobal, DecimalTextOfEveryRange) {
  for (const int64_t v : {int64_t{0}, int64_t{7}, int64_t{-12}, int64_t{1000000}, INT64_MAX, INT64_MIN})
    EXPECT_EQ(DecimalText(v), std::to_string(v));
}

TEST(DEVConst, TheLibrarysOwnNames) {
  EXPECT_STREQ(VendorNames[6], "onvif series");
  EXPECT_STREQ(VendorNames[12], "ssv series(unused)");
  EXPECT_STREQ(VendorNames[35], "csv series");
  EXPECT_STREQ(VendorNames[36], "ysv series");
  EXPECT_STREQ(VendorNames[37], "user defined");
  EXPECT_STREQ(DeviceKindNames[3], "IPCam");
}

}  // namespace
}  // namespace scoutel
