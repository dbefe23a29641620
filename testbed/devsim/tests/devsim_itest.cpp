// The simulator against its own wire client and control port, over loopback.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace devsim {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty vector, which the stream test then catches when it
// compares lengths.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests log in on one connection and pass the session number from that login on further
// connections for a stream or for alarms.
class DevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = testing::StartSimulator(testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
  }
  // Opens a separate connection on each call. On failure it records the error and returns null,
  // which Login passes on to its caller.
  std::unique_ptr<Connection> Connect() {
    std::string error;
    auto c = Connection::Open(ep_.address, ep_.port, 2s, &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  // Logs in on a new command connection and returns it.
  std::unique_ptr<Connection> Login(DeviceInfo* info, const std::string& password = "12345", Status* status = nullptr) {
    auto c = Connect();
    if (!c) return nullptr;
    // The connection is started before its first request, as everywhere in these tests. The second
    // callback reports the close through closed_; it holds this, so the connection must not
    // outlive the fixture.
    c->Start([](Frame&) {}, [this] { closed_ = true; });
    BodyWriter w;
    w.Str("hik").Str("admin").Str(password);
    Frame reply;
    EXPECT_TRUE(c->Request(Msg::Login, w.bytes(), &reply, 2s));
    if (status) *status = reply.status();
    // The device information is filled in only by an accepted login; after a refusal info keeps
    // what it held.
    if (reply.status() == Status::Ok) {
      EXPECT_TRUE(DecodeDeviceInfo(reply.body, info));
    }
    // The connection is returned after a refusal too, so a non-null result does not prove that the
    // login succeeded; status does.
    return c;
  }
  // Goes through the control socket, while sim_->Control calls the simulator directly.
  std::string ControlPort(const std::string& line) {
    const auto cep = sim_->ControlEndpoint();
    return ControlRequest(cep.address, cep.port, line).value_or("<no answer>");
  }

  std::unique_ptr<Simulator> sim_;
  Simulator::Endpoint ep_;
  // Atomic because the connection's close callback sets it while the test body polls it.
  std::atomic<bool> closed_{false};
};

TEST_F(DevsimTest, LoginChecksPasswordAndReportsTheDevice) {
  DeviceInfo info;
  // Starts as Ok, so the BadLogin below can only have come from the reply.
  Status status = Status::Ok;
  auto bad = Login(&info, "wrong", &status);
  EXPECT_EQ(status, Status::BadLogin);
  auto good = Login(&info, "12345", &status);
  ASSERT_EQ(status, Status::Ok);
  EXPECT_EQ(info.analog_channels, 4);
  EXPECT_EQ(info.analog_start, 1);
  EXPECT_EQ(info.ip_channels, 2);
  EXPECT_EQ(info.ip_start, 33);
  EXPECT_EQ(info.disks, 2);
  EXPECT_NE(info.session, 0u);
  const auto log = sim_->Log("dvr");
  ASSERT_GE(log.size(), 2u);
  // The refused attempt was made first and so is the first entry. The line names the user but not
  // the password that was tried.
  EXPECT_EQ(log[0], "login user=admin refused");
}

TEST_F(DevsimTest, StreamCarriesHeaderThenTheClipInHikFrames) {
  DeviceInfo info;
  auto cmd = Login(&info);
  ASSERT_TRUE(cmd);
  auto stream = Connect();
  // Guards header, data, frames and all_framed, which the frame callback fills and the test body
  // reads.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<uint8_t> header;
  std::vector<uint8_t> data;
  std::vector<sdkmedia::FrameInfo> frames;
  bool all_framed = true;
  const auto clip = ReadFile(testing::FixtureDir() / "sub.h264");
  stream->Start(
      [&](Frame& f) {
        std::lock_guard<std::mutex> g(lock);
        if (f.type() == Msg::StreamHeader) header = f.body;
        if (f.type() == Msg::StreamData) {
          // Each data body is one whole frame of the Hik format.
          sdkmedia::FrameInfo fi;
          uint32_t len = 0;
          const size_t hs = sdkmedia::kFrameHeaderSize;
          // The header size plus the length it announces must equal the body size, so a cut frame
          // or bytes after its end clear all_framed.
          if (!sdkmedia::ParseFrameHeader(sdkmedia::Make::kHik, f.body.data(), f.body.size(), &fi, &len) ||
              f.body.size() != hs + len) {
            all_framed = false;
          } else {
            frames.push_back(fi);
            // Only the payload is kept, so that data can be compared with the clip file byte for
            // byte.
            data.insert(data.end(), f.body.begin() + hs, f.body.end());
          }
        }
        cv.notify_all();
      },
      [] {});
  BodyWriter w;
  // Session, channel, stream. Channel 34 is the second IP channel (they start at 33), and 1
  // selects the stream that is compared with sub.h264.
  w.U32(info.session).I32(34).U32(1);
  Frame reply;
  ASSERT_TRUE(stream->Request(Msg::StreamOpen, w.bytes(), &reply, 2s));
  ASSERT_EQ(reply.status(), Status::Ok);
  std::unique_lock<std::mutex> g(lock);
  // The lock is held from here to the end of the test, so the callback cannot change the vectors
  // while they are examined.
  ASSERT_TRUE(cv.wait_for(g, 5s, [&] { return data.size() >= 4000; }));
  StreamHeaderInfo h;
  // The wait was for data alone, so finding a header here shows that it did not come after the
  // data.
  ASSERT_TRUE(DecodeStreamHeader(header, &h));
  EXPECT_EQ(h.width, 320);
  EXPECT_EQ(h.height, 180);
  EXPECT_TRUE(all_framed);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(frames[0].key);
  EXPECT_FALSE(frames[1].key);
  // 40 ms between the first two frames is the spacing of 25 frames a second.
  EXPECT_EQ(frames[1].timestamp_ms, 40u);
  EXPECT_EQ(frames[1].width, 320);
  EXPECT_EQ(frames[1].height, 180);
  // Needed before the comparison, which reads as many bytes from the clip as data holds.
  ASSERT_LE(data.size(), clip.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), clip.begin()));
}

TEST_F(DevsimTest, RequestsOnChannelsTheDeviceLacksAreRefused) {
  DeviceInfo info;
  auto cmd = Login(&info);
  ASSERT_TRUE(cmd);
  // The device has channels 1 to 4 and 33 to 34, so these lie just past the analog range and on
  // either side of the IP range.
  for (int ch : {5, 32, 35}) {
    BodyWriter w;
    w.I32(ch).U32(11).U32(0).U32(4);
    Frame reply;
    ASSERT_TRUE(cmd->Request(Msg::Ptz, w.bytes(), &reply, 2s));
    EXPECT_EQ(reply.status(), Status::BadChannel) << ch;
  }
  // A stream request with a valid session gets the same refusal. It arrives as the status of a
  // normal reply, so Request itself still succeeds.
  auto stream = Connect();
  stream->Start([](Frame&) {}, [] {});
  BodyWriter w;
  w.U32(info.session).I32(5).U32(0);
  Frame reply;
  ASSERT_TRUE(stream->Request(Msg::StreamOpen, w.bytes(), &reply, 2s));
  EXPECT_EQ(reply.status(), Status::BadChannel);
}

TEST_F(DevsimTest, ConfigurationBlocksAreKeptPerCommandAndChannel) {
  DeviceInfo info;
  auto cmd = Login(&info);
  ASSERT_TRUE(cmd);
  // Asks for one block by command, channel and size. The status goes out through st and the block
  // is the return value.
  auto get = [&](uint32_t command, int ch, uint32_t size, Status* st) {
    BodyWriter w;
    w.U32(command).I32(ch).U32(size);
    Frame reply;
    EXPECT_TRUE(cmd->Request(Msg::GetConfig, w.bytes(), &reply, 2s));
    *st = reply.status();
    BodyReader r(reply.body);
    return r.Blob();
  };
  Status st;
  auto name = get(6179, 33, 77640, &st);
  ASSERT_EQ(st, Status::Ok);
  ASSERT_EQ(name.size(), 77640u);
  // The name starts 4 bytes into the block.
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data() + 4), "Yard");
  // A write of the picture record (201) is what a later read (200) returns.
  std::vector<uint8_t> pic(892, 0);
  pic[40] = 77;
  BodyWriter w;
  w.U32(201).I32(2).Blob(pic);
  Frame reply;
  ASSERT_TRUE(cmd->Request(Msg::SetConfig, w.bytes(), &reply, 2s));
  EXPECT_EQ(reply.status(), Status::Ok);
  // The marked byte comes back on channel 2 only; channel 1 still reads 0, so a write does not
  // spill over to another channel.
  EXPECT_EQ(get(200, 2, 892, &st)[40], 77);
  EXPECT_EQ(get(200, 1, 892, &st)[40], 0);
}

TEST_F(DevsimTest, ControlPortDropsRaisesAlarmsAndReportsTheLog) {
  DeviceInfo info;
  auto cmd = Login(&info);
  ASSERT_TRUE(cmd);
  auto alarm = Connect();
  std::mutex lock;
  std::condition_variable cv;
  std::vector<Frame> alarms;
  alarm->Start(
      [&](Frame& f) {
        std::lock_guard<std::mutex> g(lock);
        alarms.push_back(f);
        cv.notify_all();
      },
      [] {});
  BodyWriter w;
  w.U32(info.session);
  Frame reply;
  ASSERT_TRUE(alarm->Request(Msg::AlarmOpen, w.bytes(), &reply, 2s));
  ASSERT_EQ(reply.status(), Status::Ok);

  // One alarm connection is open, hence sent=1. The command has no "off", so the frame checked
  // below carries 1 after the kind and the index.
  EXPECT_EQ(ControlPort("alarm dvr 3 33"), "ok sent=1");
  {
    // The inner block gives the lock back before the drop below, as the callback needs it for any
    // further frame.
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(cv.wait_for(g, 2s, [&] { return !alarms.empty(); }));
    BodyReader r(alarms[0].body);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 33u);
    EXPECT_EQ(r.U8(), 1);
  }
  // Only the login connection is counted, though the alarm connection is open as well.
  EXPECT_EQ(ControlPort("drop dvr login"), "ok dropped=1");
  // The close reaches the client on its own time, so the flag is polled for up to two seconds.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(closed_);
  const std::string log = ControlPort("log dvr");
  // The newline in the pattern ties the match to the start of a log line.
  EXPECT_NE(log.find("\nalarm open"), std::string::npos) << log;
  EXPECT_NE(log.find("\ndropped login count=1"), std::string::npos) << log;
  EXPECT_EQ(ControlPort("frobnicate dvr"), "error unknown command frobnicate");
  EXPECT_EQ(ControlPort("log nosuch"), "error no device nosuch");
}

TEST_F(DevsimTest, StalledStreamSendsNothingUntilReleased) {
  DeviceInfo info;
  auto cmd = Login(&info);
  ASSERT_TRUE(cmd);
  // The stall is set before the stream opens, so no frame can get through ahead of it.
  EXPECT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
  auto stream = Connect();
  std::atomic<int> frames{0};
  stream->Start(
      [&](Frame& f) {
        if (f.type() == Msg::StreamData) ++frames;
      },
      [] {});
  BodyWriter w;
  w.U32(info.session).I32(1).U32(0);
  Frame reply;
  ASSERT_TRUE(stream->Request(Msg::StreamOpen, w.bytes(), &reply, 2s));
  std::this_thread::sleep_for(200ms);
  // At the 40 ms spacing seen in the stream test, 200 ms would have brought about five frames.
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(sim_->Control("stall dvr 1 0 off"), "ok");
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (frames < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(frames, 2);
}

}  // namespace
}  // namespace devsim
