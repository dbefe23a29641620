// The master volume through the exports against a PulseAudio server of the test's own (a null
// sink as the default output), read back with pactl; and without a server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestHome.h"
#include "Wait.h"
#include "media/vireo/Vireo.h"
#include "media/vireo/tests/VireoTesting.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Volume : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = corvel::test::HomeDir() / "pulse";
    fs::create_directories(dir_);
    server_ = "unix:" + (dir_ / "socket").string();
    setenv("PULSE_SERVER", server_.c_str(), 1);
    ASSERT_EQ(Player_Init(26), 0);
  }
  void TearDown() override {
    Player_Shutdown();
    Pactl("exit");
  }
  // Starts the server in the background (it ends 30 s after its last client, should the test
  // not stop it); true once it answers.
  bool StartServer() {
    const std::string home = vireotest::Quoted(dir_);
    sdktest::Run("HOME=" + home + " XDG_RUNTIME_DIR=" + home +
                 " pulseaudio -n --daemonize=yes --use-pid-file=no --exit-idle-time=30 --log-target=file:" +
                 (dir_ / "log").string() + " -L 'module-native-protocol-unix socket=" + (dir_ / "socket").string() +
                 " auth-anonymous=1' -L 'module-null-sink sink_name=corvel' >/dev/null 2>&1");
    return corvel::test::WaitFor([&] { return Pactl("get-default-sink").find("corvel") != std::string::npos; }, 10s);
  }
  std::string Pactl(const std::string& command) {
    return sdktest::Run("PULSE_SERVER=" + server_ + " pactl " + command + " 2>/dev/null");
  }
  fs::path dir_;
  std::string server_;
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
