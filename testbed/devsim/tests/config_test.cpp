/*
 * Parses configuration text into a SimConfig and checks either the fields it fills or the error
 * text it leaves. The cases pass their text inline, apart from a last check that loads a whole
 * file from the source tree through LoadConfigFile. The second argument of ParseConfig lists
 * directories in which block files are looked up, and stays empty where the text names none. The
 * tests themselves start no simulator, so they cover reading the keys and not serving them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "testbed/devsim/DevsimConfig.h"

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
  // The name ends at the first space and the rest is the password, spaces included: "admin 1 2"
  // gives "1 2". A name alone has an empty password.
  EXPECT_EQ(d.users[0], std::make_pair(std::string("admin"), std::string("1 2")));
  EXPECT_EQ(d.users[1].second, "");
  // Two analog channels count from 1 and the single IP channel starts at ip_start, hence 1, 2 and
  // 33.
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
        Case{"[device a]\nconfig.1.0 = 0g\n", "bad value"},
        Case{"[device a]\nsearch_answers = 9\n", "bad value for search_answers"}}) {
    SimConfig bad;
    EXPECT_FALSE(ParseConfig(k.text, {}, &bad, &error)) << k.text;
    EXPECT_NE(error.find(k.error_part), std::string::npos) << error;
  }
}

TEST(Config, BlockBytesFromAFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("devsim-blocks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "xm");
  // The explicit length keeps the zero byte, where a string made from the literal alone would end
  // after one byte. The temporary stream closes at the end of the statement, so the file is
  // complete before it is parsed.
  std::ofstream(dir / "xm" / "18.0.bin", std::ios::binary) << std::string("\x01\x00\xff", 3);
  SimConfig c;
  std::string error;
  ASSERT_TRUE(ParseConfig("[device a]\nconfig.18.0 = @xm/18.0.bin\n", {dir}, &c, &error)) << error;
  EXPECT_EQ(c.devices[0].blocks.at({18, 0}), (std::vector<uint8_t>{1, 0, 255}));
  SimConfig missing;
  EXPECT_FALSE(ParseConfig("[device a]\nconfig.18.0 = @xm/none.bin\n", {dir}, &missing, &error));
  EXPECT_NE(error.find("bad value"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

TEST(Config, ADayOfRecordingsIsToday) {
  SimConfig c;
  std::string error;
  ASSERT_TRUE(ParseConfig("[device a]\nrecording_day = 33 0 60 1000\nrecording_day = 1 2 1440 5\n", {}, &c, &error))
      << error;
  const auto& r = c.devices[0].recordings;
  // The day has 1440 minutes: pieces of 60 give 24 recordings for channel 33, and one piece of
  // 1440 adds a single recording for channel 1.
  ASSERT_EQ(r.size(), 25u);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_EQ(r[0].start.day, static_cast<uint32_t>(today.tm_mday));
  EXPECT_EQ(r[0].start.hour, 0u);
  EXPECT_EQ(r[0].end.hour, 1u);
  EXPECT_EQ(r[0].name, "ch33_000000.mp4");
  EXPECT_EQ(r[23].name, "ch33_230000.mp4");
  // The last piece ends at 23:59:59 and not at hour 24, which keeps it within the same day.
  EXPECT_EQ(r[23].end.hour, 23u);
  EXPECT_EQ(r[23].end.second, 59u);
  EXPECT_EQ(r[24].type, 2u);
  EXPECT_EQ(r[24].channel, 1);
  EXPECT_FALSE(ParseConfig("[device a]\nrecording_day = 1 0 0 5\n", {}, &c, &error));
}

TEST(Config, WebPortKeys) {
  SimConfig c;
  std::string error;
  ASSERT_TRUE(
      ParseConfig("[device a]\nweb.port = 0\nweb.clsid = 5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17\n"
                  "web.version = 1,0,0,1010\nweb.kiosk = /k.cab\nweb.short = kiosk client\n"
                  "web.error = on\nweb.missing = version\n",
                  {}, &c, &error))
      << error;
  const WebConfig& w = c.devices[0].web;
  EXPECT_EQ(w.port, 0);
  EXPECT_EQ(w.version, "1,0,0,1010");
  EXPECT_EQ(w.kiosk, "/k.cab");
  EXPECT_TRUE(w.client.empty());
  EXPECT_EQ(w.short_cabs, (std::set<std::string>{"kiosk", "client"}));
  EXPECT_TRUE(w.error_page);
  EXPECT_EQ(w.missing, (std::set<std::string>{"version"}));
  // The device is looked up with back(), which finds the new one whether parsing replaces the
  // devices c already holds or adds to them. Without a web.port key the port is -1, which keeps
  // "no web port" apart from the 0 given above.
  ASSERT_TRUE(ParseConfig("[device b]\n", {}, &c, &error));
  EXPECT_EQ(c.devices.back().web.port, -1);
  for (const char* text : {"[device a]\nweb.short = all\n", "[device a]\nweb.error = yes\n",
                           "[device a]\nweb.port = -2\n", "[device a]\nweb.colour = red\n"}) {
    SimConfig bad;
    EXPECT_FALSE(ParseConfig(text, {}, &bad, &error)) << text;
    EXPECT_NE(error.find("bad value for web."), std::string::npos) << error;
  }
  // The hand-run configuration of Stavin's device parses, its cabinets found in the build.
  SimConfig hand;
  EXPECT_TRUE(LoadConfigFile(std::string(CORVEL_SOURCE_DIR) + "/testbed/devsim/stavin.conf", {}, &hand, &error))
      << error;
}

}  // namespace
}  // namespace devsim
