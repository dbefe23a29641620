// The relay client's frames byte for byte against the golden files of the relay test server
// (testbed/relaysrv/golden, written from the protocol's tables): what a bare server receives
// from a real client (login, logout, the answers to 30009 and 30010), and the frames the client
// builds (heartbeat, stream login, stream data).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/core/RSClient.h"
#include "client/core/tests/RawRelayServer.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::relay;
using corvel::relay::test::RawRelayServer;
using namespace std::chrono_literals;

std::string Golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(CORVEL_SOURCE_DIR) / "testbed/relaysrv/golden" / (name + ".bin"),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Frame(uint16_t command, const std::string& payload) {
  std::string f(4, '\0');
  WriteRelayFrameHead(reinterpret_cast<uint8_t*>(f.data()), command, static_cast<uint16_t>(payload.size()), false, {});
  return f + payload;
}

TEST(RelayGolden, TheClientsFramesAreTheGoldenBytes) {
  RawRelayServer server;
  server.answer = [](RawRelayServer& s, intptr_t conn, const std::string& body) {
    const uint16_t command =
        static_cast<uint16_t>(static_cast<uint8_t>(body[0]) | (static_cast<uint8_t>(body[1]) << 8));
    if (command == RS_LOGIN || command == RS_LOGOUT) s.Reply(conn, Frame(command, "\x01"));
  };
  TRSClient client;
  client.SetSettings({"127.0.0.1", server.port, "值班员", "7"});
  for (const char* name : {"大门", "Camera 02"}) {
    auto c = client.AddChannel();
    c->Host = "127.0.0.2";
    c->CameraName = name;
  }
  ASSERT_TRUE(client.Login());
  ASSERT_TRUE(server.WaitBodies(1));
  EXPECT_EQ(server.Bodies()[0], Golden("login"));

  // The answers to a clock change (off in the settings: answered all the same) and a restart.
  server.SendToFirst(Golden("set_time"));
  ASSERT_TRUE(server.WaitBodies(2));
  EXPECT_EQ(server.Bodies()[1], Golden("set_time_answer"));
  server.SendToFirst(Frame(RS_REMOTE_COMMAND, std::string("\x01\x00", 2)));
  ASSERT_TRUE(server.WaitBodies(3));
  EXPECT_EQ(server.Bodies()[2], Golden("remote_command_answer"));

  EXPECT_EQ(client.Socket.Send(RS_HEARTBEAT, nullptr, 0), RS_SENT);
  ASSERT_TRUE(server.WaitBodies(4));
  EXPECT_EQ(server.Bodies()[3], Golden("heartbeat"));
  client.Logout();
  ASSERT_TRUE(server.WaitBodies(5));
  EXPECT_EQ(server.Bodies()[4], Golden("logout"));

  EXPECT_EQ(Frame(RS_STREAM_LOGIN, TRSClient::SidXml("值班员")), Golden("stream_login"));
  const TRelayStreamPart part = MakeStreamPart(2, 1, 10, false, 5000);
  std::string payload(reinterpret_cast<const char*>(&part), sizeof part);
  EXPECT_EQ(Frame(RS_STREAM_DATA, payload + "0123456789"), Golden("stream_data"));
}

}  // namespace
