// The master volume through the exports against a PulseAudio server of the test's own (a null
// sink as the default output), read back with pactl; and without a server.

#include <gtest/gtest.h>

#include <string>

#include "media/vireo/Vireo.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TestHome.h"

namespace {

class Volume : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Player_Init(26), 0); }
  void TearDown() override { Player_Shutdown(); }
  bool StartServer() { return pulse_.Start(); }
  std::string Pactl(const std::string& command) { return pulse_.Pactl(command); }
  // Not started by every test: without it the library finds no server at all.
  corvel::test::PulseServer pulse_{corvel::test::HomeDir() / "pulse"};
};

TEST_F(Volume, SetAndReadBackOnTheDefaultOutput) {
  ASSERT_TRUE(StartServer()) << "pulseaudio did not start";
  ASSERT_EQ(Player_SetVolume(0, 100), 0);
  EXPECT_EQ(Player_GetVolume(), 99);
  EXPECT_NE(Pactl("get-sink-volume corvel").find("65024 /"), std::string::npos) << Pactl("get-sink-volume corvel");
  ASSERT_EQ(Player_SetVolume(0, 50), 0);
  EXPECT_EQ(Player_GetVolume(), 49);
  EXPECT_NE(Pactl("get-sink-volume corvel").find("32512 /"), std::string::npos);
  // What another program sets is what the library reads.
  Pactl("set-sink-volume corvel 13107");
  EXPECT_EQ(Player_GetVolume(), 20);
}

TEST_F(Volume, NoSoundServerGivesMinusOne) {
  EXPECT_EQ(Player_SetVolume(0, 100), -1);
  EXPECT_EQ(Player_GetVolume(), -1);
  Player_Shutdown();
  EXPECT_EQ(Player_SetVolume(0, 100), -1);  // not initialised
  EXPECT_EQ(Player_GetVolume(), -1);
  EXPECT_EQ(Player_PlaySound(1001), -1);
  EXPECT_EQ(Player_StopSound(), -1);
}

}  // namespace
