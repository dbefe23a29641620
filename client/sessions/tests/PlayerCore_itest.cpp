// The player core over the real player stand-ins: the driver table, the manager's ports and
// swaps, a local record file opened by its index path, and the download window's cache folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <typeinfo>

#include "client/sessions/DHRPCore.h"
#include "client/sessions/HXRPCore.h"
#include "client/sessions/PlayerCore.h"
#include "client/sessions/XMDPCore.h"
#include "client/sessions/XMRPCore.h"
#include "client/sessions/hikDPCore.h"
#include "client/sessions/hikRPCore.h"
#include "compat/datetime.h"
#include "compat/paths.h"
#include "sdk/common/tests/PlayerTesting.h"

using namespace playercore;

namespace {

void Touch(const std::filesystem::path& p) {
  std::ofstream(p) << "x";
}

TEST(PlayerCore, ChoosesTheDriverByMakeAndRemoteFlag) {
  struct Row {
    uint8_t make;
    bool remote;
    const std::type_info& type;
    uint8_t vendor;
  };
  const Row rows[] = {
      {0, false, typeid(THikRPC), 0},  {0, true, typeid(THikDPC), 0},   {5, false, typeid(THikRPC), 0},
      {5, true, typeid(THikDPC), 0},   {1, false, typeid(TDHRPC), 1},   {1, true, typeid(TDHRPC), 1},
      {6, true, typeid(THXRPC), 10},   {10, false, typeid(THXRPC), 10}, {31, true, typeid(THXRPC), 10},
      {18, false, typeid(TXMRPC), 18}, {18, true, typeid(TXMDPC), 18},  {12, true, typeid(THikRPC), 0},
      {28, true, typeid(THikRPC), 0},
  };
  for (const auto& r : rows) {
    TPlayer p(r.make, r.remote);
    ASSERT_TRUE(p.Driver);
    const TRPCBase& d = *p.Driver;
    EXPECT_EQ(typeid(d), r.type) << int(r.make) << " remote " << r.remote;
    EXPECT_EQ(d.Vendor, r.vendor) << int(r.make);
    EXPECT_EQ(d.IsRemote, r.remote && (r.make == 0 || r.make == 5 || r.make == 18)) << int(r.make);
  }
}

TEST(PlayerCore, ManagerMakesAHikPortPerWindowAndSwapsByMake) {
  TPlayerMgr mgr(4);
  EXPECT_EQ(mgr.Count, 4);
  EXPECT_EQ(mgr.Channels.GetCount(), 0);
  std::set<int32_t> ports;
  for (int i = 0; i < 4; ++i) {
    TPlayer* p = mgr.GetPlayer(i);
    ASSERT_NE(p, nullptr);
    const TRPCBase& d = *p->Driver;
    EXPECT_EQ(typeid(d), typeid(THikRPC));
    EXPECT_EQ(p->WindowIndex, i);
    EXPECT_EQ(p->Port, d.Port);
    EXPECT_NE(p->Port, -1);
    ports.insert(p->Port);
  }
  EXPECT_EQ(ports.size(), 4u);  // four library ports, no two alike
  EXPECT_EQ(mgr.GetPlayer(-1), nullptr);
  EXPECT_EQ(mgr.GetPlayer(4), nullptr);

  // The same make and flag keep the player.
  TPlayer* one = mgr.GetPlayer(1);
  EXPECT_EQ(mgr.SwapPlayer(0, 1, false), one);

  // Window 2 to the XM make: an XM port on port 2; the Hik player goes and its library port
  // with it, so the pool hands that number out again.
  const int32_t hik_port = mgr.GetPlayer(2)->Port;
  TPlayer* xm = mgr.SwapPlayer(18, 2, false);
  ASSERT_NE(xm, nullptr);
  const TRPCBase& xd = *xm->Driver;
  EXPECT_EQ(typeid(xd), typeid(TXMRPC));
  EXPECT_EQ(xm->Port, 2);
  EXPECT_EQ(xm->WindowIndex, 2);
  EXPECT_EQ(mgr.GetPlayer(2), xm);
  EXPECT_EQ(mgr.RetiredCount(), 1);
  {
    THikRPC probe;
    probe.AssignPort(0);
    EXPECT_EQ(probe.Port, hik_port);
  }
  // And back: a Hik port again, the XM one retired.
  TPlayer* back = mgr.SwapPlayer(0, 2, false);
  const TRPCBase& bd = *back->Driver;
  EXPECT_EQ(typeid(bd), typeid(THikRPC));
  EXPECT_EQ(back->Port, bd.Port);
  EXPECT_EQ(mgr.RetiredCount(), 2);
  // A make whose driver carries another code gets a new player each time.
  mgr.SwapPlayer(5, 3, false);
  mgr.SwapPlayer(5, 3, false);
  EXPECT_EQ(mgr.RetiredCount(), 4);
  EXPECT_EQ(mgr.SwapPlayer(0, 9, false), nullptr);
}

TEST(PlayerCore, TotalTimeZeroReadsOneAndPositionWithoutStartIsSeconds) {
  TPlayer p(0, false);
  EXPECT_EQ(p.Driver->GetTotalTime(), 0);
  EXPECT_EQ(p.GetTotalTime(), 1);
  EXPECT_EQ(p.GetPlayPosition(), 0.0);
}

// A remote play knows its time only once the device gave its start: before, no position (the
// count of seconds GetPlayPosition gives would be a day of 1899); after, the driver's start.
TEST(PlayerCore, ARemotePlaysPositionIsKnownOnlyOnceTheDeviceGaveItsStart) {
  TPlayer p(0, true);
  ASSERT_TRUE(p.Driver->IsRemote);
  EXPECT_LT(p.GetPlayPosition(), 1.0);
  EXPECT_FALSE(p.KnownPlayPosition());
  const rpc::TDateTime start = 45356.5;  // 2024-03-05 12:00
  p.Driver->StartTime = start;           // what the driver takes from the device's first time stamp
  const auto known = p.KnownPlayPosition();
  ASSERT_TRUE(known);
  EXPECT_GE(*known, start);
  EXPECT_EQ(p.StartTime, start);
  // A local file without a time in its name has none either.
  TPlayer local(0, false);
  EXPECT_FALSE(local.KnownPlayPosition());
}

TEST(PlayerCore, OpensARecordFileByItsPathAndReadsItsStart) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto dir = sdktest::TempDir() / "FDB" / "127.0.0.2";
  std::filesystem::create_directories(dir);
  const auto file = dir / "101160105080000 0004.MPG";
  {
    const auto bytes = sdktest::StreamOf(sdkmedia::Make::kHik, clip);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TPlayerMgr mgr(1);
  TPlayer* p = mgr.GetPlayer(0);
  sdktest::TestWindow window(320, 180);
  p->Driver->Window = window.hwnd;
  ASSERT_TRUE(p->OpenFile(file.string()));
  const auto start = compat::DecodeDateTime(p->StartTime);
  EXPECT_EQ(start.year, 2016);
  EXPECT_EQ(start.month, 1);
  EXPECT_EQ(start.day, 5);
  EXPECT_EQ(start.hour, 8);
  EXPECT_EQ(p->Port, p->Driver->Port);
  EXPECT_EQ(mgr.PlayerOfPort(p->Port), p);
  EXPECT_GE(p->GetTotalTime(), 1);
  ASSERT_TRUE(p->Driver->Play());
  ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() >= 3; }));
  EXPECT_GE(p->GetPlayPosition(), p->StartTime);
  EXPECT_GE(p->KnownPlayPosition().value_or(0), p->StartTime);
  mgr.StopAll();
  EXPECT_FALSE(p->Driver->Opened);
  EXPECT_EQ(p->PlayChannel, nullptr);
  // A file-end message for a port with nothing open names no player.
  EXPECT_EQ(mgr.PlayerOfPort(p->Port), nullptr);
}

TEST(PlayerCore, ChannelsAndFilesAnswerNullOutOfRange) {
  TPlayChannels channels;
  TPlayChannel* c = channels.AddChannel();
  EXPECT_EQ(channels.GetChannel(0), c);
  EXPECT_EQ(channels.GetChannel(1), nullptr);
  TFileData* f = c->AddFile();
  f->File = "a";
  c->AddFile()->File = "b";
  EXPECT_EQ(c->GetFileCount(), 2);
  EXPECT_EQ(c->GetFile(0), f);
  EXPECT_EQ(c->GetFile(2), nullptr);
  EXPECT_EQ(c->GetFile(-1), nullptr);
  channels.ClearAllFiles();
  EXPECT_EQ(c->GetFileCount(), 0);
  channels.Clear();
  EXPECT_EQ(channels.GetCount(), 0);
}

TEST(FileServer, DeletesOnlyInItsOwnCacheFolder) {
  const std::string own = TFileServer::OwnFolder();
  const auto user = sdktest::TempDir() / "target";
  const auto other = sdktest::TempDir() / "other";
  std::filesystem::create_directories(user / "sub");
  std::filesystem::create_directories(other);
  Touch(user / "Cache.ini");
  Touch(user / "keep.MPG");
  {
    TFileServer server;
    EXPECT_EQ(server.CacheFolder, own);
    EXPECT_TRUE(std::filesystem::is_directory(own));
    Touch(own + "a.tmp");
    Touch(own + "Cache.ini");
    std::filesystem::create_directories(own + "sub");
    server.SetCachePath(own);  // the current folder: nothing goes
    EXPECT_TRUE(std::filesystem::exists(own + "a.tmp"));
    server.SetCachePath(user.string());  // leaving its own folder empties it, sub-folders stay
    EXPECT_EQ(server.CacheFolder, user.string() + "/");
    EXPECT_FALSE(std::filesystem::exists(own + "a.tmp"));
    EXPECT_FALSE(std::filesystem::exists(own + "Cache.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(own + "sub"));
    server.SetCachePath(other.string() + "/");  // the user's folder is left as it is
    EXPECT_EQ(server.CacheFolder, other.string() + "/");
    server.SetCachePath("");
    EXPECT_EQ(server.CacheFolder, other.string() + "/");
    Touch(other / "Cache.ini");
  }
  EXPECT_TRUE(std::filesystem::exists(user / "Cache.ini"));
  EXPECT_TRUE(std::filesystem::exists(user / "keep.MPG"));
  EXPECT_TRUE(std::filesystem::exists(other / "Cache.ini"));
  {
    TFileServer server;
    Touch(own + "Cache.ini");
    Touch(own + "b.tmp");
  }
  EXPECT_FALSE(std::filesystem::exists(own + "Cache.ini"));  // its own Cache.ini goes with it
  EXPECT_TRUE(std::filesystem::exists(own + "b.tmp"));
}

TEST(FileServer, TransferRateInKilobytesPerSecond) {
  const double t0 = 45000.5;
  TTransferCounter c{t0, 1024, 1024 + 10 * 1024 * 1024};
  EXPECT_EQ(GetTransferRate(c, t0 + 10.0 / 86400), 1024);
  EXPECT_EQ(GetTransferRate(c, t0), 10 * 1024);  // the first second counts as one
  c.StartMark = 0xFFFFF000u;                     // the counter wrapped
  c.Bytes = 0x00001000u;
  EXPECT_EQ(GetTransferRate(c, t0 + 1.0 / 86400), 8);
}

}  // namespace
