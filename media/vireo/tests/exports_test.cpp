// The player's exports without a camera: initialisation, the fixed answers of every stub, handle
// checks, and the channel and source tables (sessions to a loopback port where nobody listens, so
// no frame ever comes).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/display_adapter.h"
#include "media/vireo/Vireo.h"
#include "tests/support/FreePort.h"

namespace {

// The path is appended as given, so an empty one leaves a URL ending in "/", which OpenRefusals
// pads to an exact length.
std::string Url(int port, const std::string& path) {
  return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + path;
}

// Each test gets a fresh Player_Init and Player_Shutdown around it, which is why tests can expect
// the first handle to be 1000 whatever an earlier test left open.
class PlayerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Player_Init(23), 0); }
  void TearDown() override { Player_Shutdown(); }
  corvel::test::ClosedLoopbackPort closed_;  // held: no other test's server can take the port
  // Initialised from closed_, so it must stay declared after it: members are constructed in
  // declaration order.
  int port_ = closed_.port();
};

TEST(PlayerInit, FormatsAndRepeatedCalls) {
  EXPECT_EQ(Player_Init(24), -1);
  // The shutdown inside the loop matters: while the player is initialised, another Player_Init
  // answers 0 and changes nothing, so without it only the first format would really be tested.
  for (int f : {21, 22, 25, 26, 0x32315659, 0x32595559, 0x59565955}) {
    EXPECT_EQ(Player_Init(f), 0) << f;
    Player_Shutdown();
  }
  EXPECT_EQ(Player_Init(23), 0);
  EXPECT_EQ(Player_Init(21), 0);  // nothing changes
  Player_Shutdown();
  Player_Shutdown();  // a second one does nothing
}

// Each row: an export's answer before Player_Init and after it.
TEST(PlayerInit, FixedAnswersBeforeAndAfterInit) {
  // call is a plain function pointer, so the lambdas in the table must not capture anything.
  struct Row {
    const char* name;
    int (*call)();
    int before;
    int after;
  };
  // Order counts, because the rows run top to bottom against one player. After init, CloseStream
  // 1000 first meets a channel that was never opened (0), OpenStream then takes 1000, and the
  // second CloseStream releases it.
  const std::vector<Row> rows = {
      {"NextFrame", [] { return Player_NextFrame(); }, 8, -1},
      {"GetPlaySpeed", [] { return Player_GetPlaySpeed(); }, 8, 8},
      {"SetPlaySpeed 3", [] { return Player_SetPlaySpeed(1000, 3); }, -1, -1},
      {"SetPlaySpeed 9", [] { return Player_SetPlaySpeed(1000, 9); }, -1, 8},
      {"SetPlaySpeed -1", [] { return Player_SetPlaySpeed(1000, -1); }, -1, 8},
      {"GetLastError", [] { return Player_GetLastError(); }, 0, 0},
      {"GetRecordingStatus", [] { return Player_GetRecordingStatus(); }, 0, 0},
      {"PlayFile", [] { return Player_PlayFile("x", nullptr); }, 0, 0},
      {"ExportToFile", [] { return Player_ExportToFile(0, 0, 0, "x"); }, -1, -1},
      {"SetCallback", [] { return Player_SetCallback(nullptr); }, -1, 0},
      {"CloseStream 1000", [] { return Player_CloseStream(1000); }, -1, 0},
      {"OpenStream", [] { return Player_OpenStream("rtsp://127.0.0.1:1/x", "", "", 0, 0, 0); }, -1, 1000},
      {"CloseStream 1000 again", [] { return Player_CloseStream(1000); }, -1, 0},
      {"SetTips", [] { return Player_SetTips(1, "tip"); }, -1, 0},
  };
  using Stub = int (*)();
  // Exports that take no arguments and answer -1 in both states, so they need no before and after
  // columns.
  const std::vector<Stub> minusOne = {Player_AddDisk,
                                      Player_ChangePlayTime,
                                      Player_DelDisk,
                                      Player_FileSeek,
                                      Player_GetDeviceListByDate,
                                      Player_GetDiskList,
                                      Player_GetDiskStatus,
                                      Player_GetRecDate,
                                      Player_GetRecTimeByUSN,
                                      Player_InitialDisk,
                                      Player_IsSoundPlaying,
                                      Player_SetRecordingStrategy,
                                      Player_SetStorageStrategy,
                                      Player_StartPlayFile,
                                      Player_StartPlayback,
                                      Player_StopPlayFile,
                                      Player_StopPlayback};
  // This pass has to come before Player_Init. It leaves no channel taken, since OpenStream is
  // refused here, so the second pass can still expect handle 1000.
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.before) << r.name << " before";
  for (Stub s : minusOne) EXPECT_EQ(s(), -1);
  ASSERT_EQ(Player_Init(23), 0);
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.after) << r.name << " after";
  for (Stub s : minusOne) EXPECT_EQ(s(), -1);
  Player_Shutdown();
}

TEST_F(PlayerTest, BadHandles) {
  TRecordingParams params{};
  // Handles run from 1000 to 1127, one for each of 128 channels: 999 and 1128 are the nearest
  // values outside, and -1 is what a refused open returns.
  for (int h : {999, 1128, -1}) {
    EXPECT_EQ(Player_SetPlayCache(h, 1), -1) << h;
    EXPECT_EQ(Player_ShowOSD(h, 1), -1) << h;
    EXPECT_EQ(Player_GetVideoInfo(h, nullptr, nullptr, nullptr), -1) << h;
    EXPECT_EQ(Player_SetRecordingParams(h, &params), -1) << h;
    EXPECT_EQ(Player_GetRecordingParams(h), nullptr) << h;
  }
  EXPECT_EQ(Player_CloseStream(999), -1);
  EXPECT_EQ(Player_CloseStream(1128), -1);
  EXPECT_EQ(Player_SetPlayCache(1000, -1), -1);
  // Channel 1000 was never opened in this test: a handle in range is enough here, and the line
  // above is refused for its value, not its handle.
  EXPECT_EQ(Player_SetPlayCache(1000, 5), 0);
  EXPECT_EQ(Player_SetRecordingParams(1000, nullptr), -1);
}

TEST_F(PlayerTest, RecordingParamsStoredInPlaceAndClearedAtClose) {
  TRecordingParams params{};
  params.bytes[0] = 7;
  params.queueMegabytes = 3;
  const int h = Player_OpenStream(Url(port_, "p").c_str(), "", "", 0, 0, 0);
  ASSERT_EQ(h, 1000);
  ASSERT_EQ(Player_SetRecordingParams(h, &params), 0);
  // The pointer leads to the channel's own record, not a copy. The test keeps it across the close
  // and reads the cleared fields through it, so that storage must outlive the open channel.
  TRecordingParams* stored = Player_GetRecordingParams(h);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->bytes[0], 7);
  EXPECT_EQ(stored->queueMegabytes, 3u);
  EXPECT_EQ(Player_CloseStream(h), 0);
  EXPECT_EQ(stored->bytes[0], 0);
  EXPECT_EQ(stored->queueMegabytes, 0u);
}

// The call answers -1 yet still rewrites the caller's array in place, turning handles into channel
// indexes: 1005 - 1000 = 5. Neither channel has been opened.
TEST_F(PlayerTest, SyncPlaybackTakesTheBaseOff) {
  int handles[2] = {1000, 1005};
  EXPECT_EQ(Player_SyncPlayback(2, handles), -1);
  EXPECT_EQ(handles[0], 0);
  EXPECT_EQ(handles[1], 5);
}

TEST_F(PlayerTest, Tips) {
  EXPECT_EQ(Player_SetTips(3, "x"), -1);
  EXPECT_EQ(Player_SetTips(1, ""), -1);
  EXPECT_EQ(Player_SetTips(1, nullptr), -1);
  EXPECT_EQ(Player_SetTips(2, "short"), 0);
  EXPECT_EQ(Player_SetTips(1, std::string(200, 'a').c_str()), 0);  // kept as its first 63
  EXPECT_EQ(Player_SetTips(1, std::string(260, 'a').c_str()), -1);
}

TEST(PlayerD3d, RendererFormatsAndTheConfiguredAdapterFlag) {
  int flag = -5;
  EXPECT_EQ(Player_GetD3dFormat(nullptr, &flag), -1);  // the flag is written all the same
  EXPECT_EQ(flag, 1);                                  // not configured: 1
  // The value 0 differs from both the initial -5 and the unconfigured answer 1, so the check below
  // proves that the override was read.
  compat::SetDisplayAdapterOverride(0);
  // Element 0 receives the count and the codes follow it, hence 9 places for 8 formats.
  int formats[9] = {};
  EXPECT_EQ(Player_GetD3dFormat(formats, &flag), 0);
  EXPECT_EQ(flag, 0);
  // The override outlives the call, so it is removed before other tests can see it.
  compat::ClearDisplayAdapterOverride();
  const std::vector<int> listed(formats + 1, formats + 1 + formats[0]);
  // The order is part of the expectation. These are the same eight codes that Player_Init accepts
  // in PlayerInit; 24 is in neither.
  EXPECT_EQ(listed, (std::vector<int>{21, 22, 23, 25, 0x32315659, 0x32595559, 0x59565955, 26}));
}

TEST_F(PlayerTest, OpenRefusals) {
  EXPECT_EQ(Player_OpenStream(nullptr, "", "", 0, 0, 0), -1);
  EXPECT_EQ(Player_OpenStream("", "", "", 0, 0, 0), -1);
  EXPECT_EQ(Player_OpenStream("rtsp://127.0.0.1/x", nullptr, "", 0, 0, 0), -1);
  const std::string base = Url(port_, "");
  // The limit is on the whole URL: 127 characters pass and 128 do not. Subtracting base.size()
  // keeps the total exact however many digits the port has; with a five-digit port, base is 23
  // long and 104 letters are added.
  EXPECT_EQ(Player_OpenStream((base + std::string(127 - base.size(), 'a')).c_str(), "", "", 0, 0, 0), 1000);
  EXPECT_EQ(Player_OpenStream((base + std::string(128 - base.size(), 'a')).c_str(), "", "", 0, 0, 0), -1);
  EXPECT_EQ(Player_OpenStream(Url(port_, "u").c_str(), std::string(36, 'u').c_str(), "", 0, 0, 0), -1);
  // 35 characters pass where 36 were refused; for the next argument the edge is 39 and 40. The
  // handles run on as 1001 and 1002 because the refused opens in between take no channel.
  EXPECT_EQ(Player_OpenStream(Url(port_, "u").c_str(), std::string(35, 'u').c_str(), "", 0, 0, 0), 1001);
  EXPECT_EQ(Player_OpenStream(Url(port_, "w").c_str(), "", std::string(40, 'p').c_str(), 0, 0, 0), -1);
  EXPECT_EQ(Player_OpenStream(Url(port_, "w").c_str(), "", std::string(39, 'p').c_str(), 0, 0, 0), 1002);
}

TEST_F(PlayerTest, FiveChannelsShareASourceTheSixthIsRefused) {
  const std::string url = Url(port_, "shared");
  std::vector<int> handles;
  // The last argument differs on each open and the source is still shared, so it plays no part in
  // matching.
  for (int i = 0; i < 5; ++i) handles.push_back(Player_OpenStream(url.c_str(), "", "", 0, 0, i));
  EXPECT_EQ(handles, (std::vector<int>{1000, 1001, 1002, 1003, 1004}));
  EXPECT_EQ(Player_OpenStream(url.c_str(), "", "", 0, 0, 5), -1);
  // The refused open took no channel: the next URL gets 1005.
  EXPECT_EQ(Player_OpenStream(Url(port_, "other").c_str(), "", "", 0, 0, 0), 1005);
  // A closed channel's handle comes back, on the same source.
  EXPECT_EQ(Player_CloseStream(1002), 0);
  EXPECT_EQ(Player_CloseStream(1002), 0);  // not open: 0
  // The close left four channels on the source, so a fifth fits again. The lowest free handle is
  // given out: 1002, not 1006.
  EXPECT_EQ(Player_OpenStream(url.c_str(), "", "", 0, 0, 9), 1002);
}

// Distinct URLs give every channel its own source, so both tables fill together and the last
// handle is 1127.
TEST_F(PlayerTest, EveryChannelAndSourceTakenThen129thRefused) {
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(Player_OpenStream(Url(port_, "cam" + std::to_string(i)).c_str(), "", "", 0, 0, i), 1000 + i);
  EXPECT_EQ(Player_OpenStream(Url(port_, "cam128").c_str(), "", "", 0, 0, 0), -1);
  EXPECT_EQ(Player_OpenStream(Url(port_, "cam5").c_str(), "", "", 0, 0, 0), -1);  // shared, but no channel
  // The last close of a source frees its slot for another URL.
  EXPECT_EQ(Player_CloseStream(1064), 0);
  // Channel 1064 was the only one on cam64, so closing it freed a channel and a source together.
  // This open needs both, as cam128 matches no existing source.
  EXPECT_EQ(Player_OpenStream(Url(port_, "cam128").c_str(), "", "", 0, 0, 0), 1064);
}

}  // namespace
