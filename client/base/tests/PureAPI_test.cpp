/*
 * Exercises the helper functions of PureAPI through their public results: version and size texts,
 * addresses, folder work, the autorun value, sound, starting programs and shutdown. Tests that
 * touch the disk work below the shared test home, while sound runs on SDL's dummy driver and
 * shutdown against a power double. Those substitutes have to be in place before the call under
 * test, so the order of lines inside such a test matters. Several tests call a function twice,
 * because its second answer depends on what the first call left behind.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/base/PureAPI.h"
#include "compat/registry.h"
#include "compat/sound.h"
#include "tests/support/PowerDouble.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

TEST(PureAPI, ParseVersionPacksThreeParts) {
  EXPECT_EQ(ParseVersion("V1.2.3"), (1 << 24) + (2 << 16) + 3);
  // A lone number lands in the second slot, not the first: "5" gives 5 << 16, the same value as
  // "0.5.0".
  EXPECT_EQ(ParseVersion("5"), 5 << 16);
  EXPECT_EQ(ParseVersion("1.2.3"), ParseVersion("1.2.3.9"));
  EXPECT_EQ(ParseVersion("1.x.7"), (1 << 24) + 7);
  // Each part is cut to its field instead of spilling into the next one: 300 & 0xFF is 44 and
  // 70000 & 0xFFFF is 4464.
  EXPECT_EQ(ParseVersion("1.300.70000"), (1 << 24) + ((300 & 0xFF) << 16) + (70000 & 0xFFFF));
}

TEST(PureAPI, FormatsDurationsSpeedsAndSizes) {
  struct Case {
    uint32_t seconds;
    int style;
    const char* text;
  };
  // 3725 is 3600 + 2 * 60 + 5, and 90061 is one day, hour, minute and second, so a mixed-up unit
  // shows at once. 86400 pins the day boundary, and 59 in style 2 shows that leading zero units
  // are dropped.
  for (const Case& c : {Case{3725, 0, "01:02:05"}, Case{0, 0, "00:00:00"}, Case{86400, 0, "1Day  00:00:00"},
                        Case{90061, 1, "1Day  01:01:01"}, Case{3725, 2, "1小时2分钟5秒"}, Case{59, 2, "59秒"},
                        Case{90061, 2, "1 天1小时1分钟1秒"}})
    EXPECT_EQ(FormatDuration(c.seconds, c.style), c.text) << c.seconds << " style " << c.style;
  EXPECT_EQ(FormatSpeed(512), "512KB/s");
  EXPECT_EQ(FormatSpeed(1024), "1.00MB/s");
  EXPECT_EQ(FormatSizeMB(1024), "1024 MB");
  // The switch to GB comes above 1024, not at it: 1024 is still printed in MB, and 1025 / 1024
  // rounds to 1.00. FormatSpeed differs, as it already changes unit at 1024.
  EXPECT_EQ(FormatSizeMB(1025), "1.00 GB");
}

TEST(PureAPI, AddressHelpers) {
  EXPECT_FALSE(IsIPAddress("1.2.3"));
  // Four valid parts are not enough: the broadcast address is refused as well.
  EXPECT_FALSE(IsIPAddress("255.255.255.255"));
  EXPECT_FALSE(IsIPAddress("camera.local"));
  EXPECT_TRUE(IsIPAddress("10.0.0.1"));
  EXPECT_TRUE(IsHostName("localhost"));
  EXPECT_EQ(IPToInt("10.0.0.1", false), 0x0100000A);  // network order as it lies in memory
  // With true the first part becomes the highest byte, 10 giving 0x0A at the top. IntToIP must be
  // given the same flag to get the text back.
  EXPECT_EQ(IPToInt("10.0.0.1", true), 0x0A000001);
  EXPECT_EQ(IPToInt("not an address", false), -1);
  EXPECT_EQ(IntToIP(0x0100000A, false), "10.0.0.1");
  EXPECT_EQ(IntToIP(0x0A000001, true), "10.0.0.1");
  EXPECT_EQ(NormalizeMacText("0:1a:2:b:3c:4"), "00:1a:02:0b:3c:04");
  const std::string guid = NewGuidText();
  EXPECT_EQ(guid.size(), 32u);
  // 32 upper-case hex digits are 16 bytes, with no braces or dashes between them.
  EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(guid, NewGuidText());
}

TEST(PureAPI, ResolveHostIPNeverInventsAnAddress) {
  EXPECT_EQ(ResolveHostIP("127.0.0.5"), "127.0.0.5");
  EXPECT_EQ(ResolveHostIP("localhost"), "127.0.0.1");
  // The reserved .invalid domain never resolves (RFC 6761).
  EXPECT_FALSE(ResolveHostIP("no-such-camera.invalid").has_value());
  EXPECT_FALSE(ResolveHostIP("").has_value());
}

TEST(PureAPI, FolderWorkStopsAtTwoLevelsAndRefusesRoots) {
  namespace fs = std::filesystem;
  const fs::path top = corvel::test::HomeDir() / "rec";
  fs::create_directories(top / "a" / "b" / "c");
  std::ofstream(top / "f1.dat") << "x";
  std::ofstream(top / "f2.DAT") << "x";
  std::ofstream(top / "a" / "g.dat") << "x";
  std::ofstream(top / "a" / "b" / "h.dat") << "x";
  std::vector<std::string> list;
  ASSERT_TRUE(ListFilesByExt(top.string(), "dat", list));
  // The extension matches in either case, so f1.dat and f2.DAT count, while a/g.dat does not
  // because the listing stays in the one folder.
  EXPECT_EQ(list.size(), 2u);
  ASSERT_TRUE(ListSubFolders(top.string(), list));
  // The list still held the two file names from above; equality with a single entry shows that it
  // is replaced, not appended to, and that a/b is not reported.
  EXPECT_EQ(list, std::vector<std::string>{(top / "a").string()});
  EXPECT_FALSE(ListSubFolders((top / "missing").string(), list));

  EXPECT_TRUE(DeleteFolderTree(top.string(), true));
  EXPECT_FALSE(fs::exists(top / "f1.dat"));
  EXPECT_FALSE(fs::exists(top / "a" / "g.dat"));
  EXPECT_TRUE(fs::exists(top / "a" / "b" / "h.dat"));  // three levels down stays
  // These paths lie outside the test home, so the refusal has to come before anything is deleted.
  EXPECT_FALSE(DeleteFolderTree("/", false));
  EXPECT_FALSE(DeleteFolderTree("/tm", false));
  EXPECT_FALSE(DeleteFolderFiles("", false));

  ForceFolders((top / "x" / "y" / "z").string());
  EXPECT_TRUE(fs::is_directory(top / "x" / "y" / "z"));
  std::ofstream(top / "pic.jpg") << "x";
  EXPECT_EQ(FindImageFile((top / "pic").string()), (top / "pic.jpg").string());
  // With no picture found the answer is still a path, the name with .bmp added, so a result does
  // not prove that the file exists.
  EXPECT_EQ(FindImageFile((top / "none").string()), (top / "none.bmp").string());
}

TEST(PureAPI, SetAutoRunWritesOnlyWhatChanges) {
  // True means that something was written. The value must be absent at this point; the second,
  // identical call then finds nothing to change and gives false.
  EXPECT_TRUE(SetAutoRun("QVTSoft", "/opt/corvel/Corvel", true));
  EXPECT_FALSE(SetAutoRun("QVTSoft", "/opt/corvel/Corvel", true));
  auto key = compat::RegistryKey::Open(compat::RegistryRoot::kLocalMachine,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(key.ReadString("QVTSoft"), "/opt/corvel/Corvel");
  EXPECT_TRUE(SetAutoRun("QVTSoft", "", false));
  // The key was opened before the removal, and the same handle must see that the value is gone.
  EXPECT_FALSE(key.ReadString("QVTSoft").has_value());
}

TEST(PureAPI, PlayWaveStopsWhatPlaysFirst) {
  // Has to be set before the first sound is played, so that the test needs no audio device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // One second of silence, mono 16-bit at 8 kHz.
  std::vector<char> wav(44 + 16000, 0);
  // The bytes are copied in the host's order, which matches the little-endian WAV fields only on a
  // little-endian machine.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(wav.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(wav.data() + at, &v, 2); };
  std::memcpy(wav.data(), "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 + 16000 - 8 = 36 + 16000.
  put32(4, 36 + 16000);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 8000);
  // Bytes per second: 8000 samples of 2 bytes each, so the 16000 data bytes last one second, long
  // enough for the check that the sound is playing.
  put32(28, 16000);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(wav.data() + 36, "data", 4);
  put32(40, 16000);
  const auto file = corvel::test::HomeDir() / "alarm.wav";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // PlayWave opens it.
  std::ofstream(file, std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));
  EXPECT_TRUE(PlayWave(file.string(), false, true));
  EXPECT_TRUE(compat::IsSoundPlaying());
  EXPECT_FALSE(PlayWave(file.string(), true, false));  // stop: silence, and false
  EXPECT_FALSE(compat::IsSoundPlaying());
  EXPECT_FALSE(PlayWave((corvel::test::HomeDir() / "none.wav").string(), false, false));
}

TEST(PureAPI, RunElevatedStartsTheProgramOrGivesAnErrorCode) {
  const auto marker = corvel::test::HomeDir() / "started";
  EXPECT_EQ(RunElevated("/bin/sh", "-c \"touch '" + marker.string() + "'\""), 0);
  // RunElevated reports the start, not the end, of the program, so the marker may appear later;
  // the loop waits up to 200 * 10 ms, two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_NE(RunElevated((corvel::test::HomeDir() / "no-such-program").string(), ""), 0);
}

TEST(PureAPI, DateFormatsAreSetOnce) {
  SetDateTimeFormats();
  EXPECT_EQ(FormatSettings().ShortDateFormat, "YYYY.MM.DD");
  EXPECT_EQ(FormatSettings().LongTimeFormat, "HH:NN:SS");
  EXPECT_EQ(FormatSettings().DateSeparator, '.');
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

TEST(PureAPI, ShutdownWindowsReportsWhetherTheSystemTookTheRequest) {
  test::InstallPowerDouble(0);
  EXPECT_TRUE(ShutdownWindows(0x02 | 0x04));  // forced reboot, as the relay's restart command asks
  // The double's first argument decides the outcome: 0 lets the request succeed, 1 makes the same
  // call report false.
  test::InstallPowerDouble(1);
  EXPECT_FALSE(ShutdownWindows(0x02 | 0x04));
  EXPECT_FALSE(SetPrivilege("NoSuchPrivilege", true));
}

// The privilege is what the session manager allows this user; without it nothing is asked for.
TEST(PureAPI, SetPrivilegeAsksTheSessionManager) {
  // One answer other than "no" is enough, and "challenge" counts as permission. With "no" twice,
  // enabling the privilege fails.
  test::InstallPowerDouble(0, "s \"challenge\"", "s \"no\"");
  EXPECT_TRUE(SetPrivilege("SeShutdownPrivilege", true));
  const auto log = test::InstallPowerDouble(0, "s \"no\"", "s \"no\"");
  EXPECT_FALSE(SetPrivilege("SeShutdownPrivilege", true));
  // Giving the privilege up succeeds even when the session manager would refuse to grant it.
  EXPECT_TRUE(SetPrivilege("SeShutdownPrivilege", false));
  EXPECT_FALSE(ShutdownWindows(0x02));
  EXPECT_FALSE(std::filesystem::exists(log)) << "no reboot was asked for";
}

}  // namespace
}  // namespace corvel
