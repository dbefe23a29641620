#include <gtest/gtest.h>

#include "DevsimConfig.h"

namespace devsim {
namespace {

TEST(Config, ParsesDevicesAndRefusesWhatItCannotServe) {
  SimConfig c;
  std::string error;
  ASSERT_TRUE(
      ParseConfig("[control]\nport = 9100\n[device a]\naddress = 127.0.0.9\nport = 8000\n"
                  "user = admin 1 2\nuser = guest\nanalog_channels = 2\nip_channels = 1\nip_start = 33\n"
                  "unsupported = 1054 6179\nconfig.1058.0 = 01 00\nname.33 = Yard # comment\n",
                  {}, &c, &error))
      << error;
  ASSERT_EQ(c.devices.size(), 1u);
  const auto& d = c.devices[0];
  EXPECT_EQ(c.control_port, 9100);
  EXPECT_EQ(d.users[0], std::make_pair(std::string("admin"), std::string("1 2")));
  EXPECT_EQ(d.users[1].second, "");
  EXPECT_EQ(d.ChannelNumbers(), (std::vector<int>{1, 2, 33}));
  EXPECT_EQ(d.unsupported.count(6179), 1u);
  EXPECT_EQ(d.blocks.at({1058, 0}), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(d.channel_names.at(33), "Yard");

  struct Case {
    const char* text;
    const char* error_part;
  };
  for (const Case& k :
       {Case{"[device a]\naddress = 10.0.0.1\n", "127.0.0.0/8"}, Case{"[control]\naddress = 0.0.0.0\n", "127.0.0.0/8"},
        Case{"[device a]\nport = 70000\n", "line 2: bad value for port"},
        Case{"[device a]\n[device a]\n", "named twice"}, Case{"port = 1\n", "outside a section"},
        Case{"[device a]\nconfig.1.0 = 0g\n", "bad value"}}) {
    SimConfig bad;
    EXPECT_FALSE(ParseConfig(k.text, {}, &bad, &error)) << k.text;
    EXPECT_NE(error.find(k.error_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace devsim
