// The test server's codec against the golden frames written from the protocol's tables, and its
// refusals of frames that break them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "testbed/relaysrv/RelayCodec.h"
#include "testbed/relaysrv/RelayServer.h"

namespace {

using namespace relaysrv;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty result rather
// than an error, so a caller has to tell a missing file from a wrong one itself.
Bytes Golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(RELAYSRV_GOLDEN_DIR) / (name + ".bin"), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RelayCodec, ServerFramesMatchTheGoldenFiles) {
  const struct {
    const char* name;
    Bytes body;
  } cases[] = {
      {"open_stream_open", EncodeFrame(kOpenStream, EncodeOpenStream(2, 1, true))},
      {"open_stream_close", EncodeFrame(kOpenStream, EncodeOpenStream(2, 1, false))},
      {"set_time", EncodeFrame(kSetTime, EncodeSetTime({2024, 2, 0, 29, 13, 45, 30, 250}))},
      {"remote_command", EncodeFrame(kRemoteCommand, EncodeRemoteCommand(2))},
      {"ptz", EncodeFrame(kPtz, EncodePtz(3, 1, 32, 5))},
      {"login_answer", EncodeFrame(kLogin, Bytes{1})},
      {"login_refusal", EncodeFrame(kLogin, Bytes{1, 1})},
      {"logout_answer", EncodeFrame(kLogout, Bytes{1})},
      {"stream_login_answer", EncodeFrame(kStreamLogin, Bytes{1})},
  };
  for (const auto& c : cases) {
    const Bytes golden = Golden(c.name);
    // ASSERT leaves the whole test, so after a missing or empty file the cases behind it are not
    // compared.
    ASSERT_FALSE(golden.empty()) << c.name;
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(c.body.data(), c.body.size()), ToHex(golden.data(), golden.size())) << c.name;
  }
}

TEST(RelayCodec, ClientGoldenFramesDecode) {
  const Bytes login = Golden("login");
  const auto frame = DecodeFrame(login.data(), login.size());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->command, kLogin);
  const auto l = DecodeLogin(frame->payload.data(), frame->payload.size());
  ASSERT_TRUE(l);
  // The count the login states and the entries read from it are separate values; both must come to
  // 2 here.
  EXPECT_EQ(l->count, 2);
  EXPECT_EQ(l->sid, "值班员");
  EXPECT_EQ(l->author, "7");
  ASSERT_EQ(l->entries.size(), 2u);
  EXPECT_EQ(l->entries[0].name, "大门");
  EXPECT_EQ(l->entries[1].host, "127.0.0.2");

  for (const char* name : {"logout", "stream_login"}) {
    const Bytes b = Golden(name);
    const auto f = DecodeFrame(b.data(), b.size());
    ASSERT_TRUE(f) << name;
    // A refused SID compares unequal to the text, so this one check covers refusal as well.
    EXPECT_EQ(DecodeSid(f->payload.data(), f->payload.size()), "值班员") << name;
  }
  const Bytes data = Golden("stream_data");
  const auto f = DecodeFrame(data.data(), data.size());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->command, kStreamData);
  const auto part = DecodeStreamPart(f->payload.data(), f->payload.size());
  ASSERT_TRUE(part);
  EXPECT_EQ(part->remote_channel, 2u);
  EXPECT_EQ(part->stream_index, 1u);
  // The part's own length and its block's total are independent: these 10 bytes decode although
  // the block has 5000, since joining parts is not the codec's work.
  EXPECT_EQ(part->part_length, 10u);
  EXPECT_EQ(part->kind, 0u);
  EXPECT_EQ(part->total_length, 5000u);
  EXPECT_EQ(part->short_flag, 1);
  EXPECT_TRUE(part->reserved_zero);
  // The data pointer leads into the payload held by f, so f must outlive part.
  EXPECT_EQ(std::string(part->data, part->data + part->data_size), "0123456789");
  for (const char* name : {"heartbeat", "set_time_answer", "remote_command_answer"}) {
    const Bytes b = Golden(name);
    EXPECT_TRUE(DecodeFrame(b.data(), b.size())) << name;
  }
}

TEST(RelayCodec, FramesThatBreakTheTablesAreRefused) {
  const Bytes ok = EncodeFrame(kHeartbeat, Bytes{1, 2, 3});
  EXPECT_TRUE(DecodeFrame(ok.data(), ok.size()));
  EXPECT_FALSE(DecodeFrame(ok.data(), 3));
  // Length has to match exactly: one byte too few is refused here, one too many below.
  EXPECT_FALSE(DecodeFrame(ok.data(), ok.size() - 1)) << "Length says more than arrived";
  Bytes longer = ok;
  longer.push_back(0);
  EXPECT_FALSE(DecodeFrame(longer.data(), longer.size())) << "more arrived than Length says";
  Bytes part = EncodeStreamPart(0, 0, 0, 10, Bytes(10, 'x'));
  EXPECT_TRUE(DecodeStreamPart(part.data(), part.size()));
  EXPECT_FALSE(DecodeStreamPart(part.data(), 47));
  EXPECT_FALSE(DecodeStreamPart(part.data(), part.size() - 1));
  // 3897 is one byte over the limit yet still below the stated total of 4000, so the total is not
  // what gets the part refused.
  Bytes huge = EncodeStreamPart(0, 0, 0, 4000, Bytes(3897, 'x'));
  EXPECT_FALSE(DecodeStreamPart(huge.data(), huge.size())) << "over 3896 bytes";
  const Bytes bad_xml = {'<', 'R', 'O'};
  EXPECT_FALSE(DecodeLogin(bad_xml.data(), bad_xml.size()));
  EXPECT_EQ(FromHex("0aFf"), (Bytes{0x0a, 0xff}));
  // An even count with a digit that is not hex; the next line has good digits but an odd count,
  // which leaves half a byte.
  EXPECT_FALSE(FromHex("0g"));
  EXPECT_FALSE(FromHex("abc"));
}

TEST(RelayServer, ControlPortAnswersLikeTheInProcessControl) {
  // Port 0 takes a free port for both listeners, so runs do not collide. The control port is
  // declared after the server it refers to and is therefore destroyed first.
  RelayServer server(0, std::filesystem::temp_directory_path() / "relaysrv-control-test");
  ASSERT_TRUE(server.Listening());
  ControlPort port(server, 0);
  const auto help = ControlRequest("127.0.0.1", port.Port(), "help");
  ASSERT_TRUE(help);
  // ControlRequest drops the closing "." line, which is why the two answers can be equal.
  EXPECT_EQ(*help, server.Control("help"));
  EXPECT_NE(help->find("stall CHANNEL SUB on|off -- "), std::string::npos);
  EXPECT_EQ(ControlRequest("127.0.0.1", port.Port(), "state"), "ok control=0 streams=0 logins=0 heartbeats=0");
  EXPECT_EQ(server.Control("nothing"), "error unknown command nothing");
  EXPECT_EQ(server.Control("open 1"), "error usage: open CHANNEL SUB");
  EXPECT_EQ(server.Control("login maybe"), "error usage: login accept|refuse|silent");
  // Having no control connection to send to is a success that reached 0, not an error.
  EXPECT_EQ(server.Control("open 0 0"), "ok sent=0");

  // The README's table names the commands help lists, in its order.
  std::ifstream readme(std::filesystem::path(RELAYSRV_GOLDEN_DIR) / ".." / "README.md");
  std::vector<std::string> documented;
  // The name starts at index 3, behind the bar, space and backtick, and ends at the next space or
  // backtick: in "| `open CHANNEL SUB`" that is index 7, giving 4 characters, "open". Heading and
  // separator rows lack the backtick and are skipped.
  for (std::string line; std::getline(readme, line);)
    if (line.rfind("| `", 0) == 0) documented.push_back(line.substr(3, line.find_first_of(" `", 3) - 3));
  std::vector<std::string> listed;
  std::istringstream lines(*help);
  std::string line;
  std::getline(lines, line);  // ok
  while (std::getline(lines, line)) listed.push_back(line.substr(0, line.find(' ')));
  // Order counts as well as names, so a new command needs its README row at the same place as its
  // help line. An unreadable README leaves the first list empty and fails here.
  EXPECT_EQ(documented, listed);
}

}  // namespace
