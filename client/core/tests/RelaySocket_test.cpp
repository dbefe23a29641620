// The relay transport layers against a real Linquet server on loopback: the socket's cases as one
// table, then the stream queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/RelaySocket.h"
#include "client/core/tests/RawRelayServer.h"
#include "compat/bytes.h"
#include "compat/resolve.h"
#include "support/linquet/Linquet.h"
#include "tests/support/FreePort.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::relay;
using namespace std::chrono_literals;
using Server = corvel::relay::test::RawRelayServer;

// Builds the expected or answered message: prefix, command, length, payload, with both 16-bit
// fields low byte first, so 4096 goes out as 00 10. The length is written as given and not
// compared with payload.size(), which lets a case claim 200 bytes and carry 2.
std::string Frame(uint16_t command, uint16_t length, const std::string& payload, const std::string& prefix = "") {
  std::string f = prefix;
  f.push_back(static_cast<char>(command & 0xFF));
  f.push_back(static_cast<char>(command >> 8));
  f.push_back(static_cast<char>(length & 0xFF));
  f.push_back(static_cast<char>(length >> 8));
  return f + payload;
}

// The body must hold at least two bytes from at onwards. In proxy mode the command starts at 5,
// behind four address bytes and one port byte.
uint16_t Command(const std::string& body, size_t at = 0) {
  return compat::LoadLE16(body.data() + at);
}
uint16_t Length(const std::string& body, size_t at = 0) {
  return compat::LoadLE16(body.data() + at + 2);
}

// The name is more than a label: the loop below picks the connection setup from how it begins, so
// renaming a case can change what it runs against.
struct Case {
  const char* name;
  std::function<void(Server&, TNetSocket&)> run;
};

TEST(RelaySocket, Cases) {
  const std::vector<Case> cases = {
      {"Send of 5000 bytes sends the first 4096",
       [](Server& s, TNetSocket& sock) {
         const std::string payload(5000, 'p');
         EXPECT_EQ(sock.Send(RS_HEARTBEAT, payload.data(), payload.size()), RS_SENT);
         // The bytes reach the server after Send has returned, so the case waits for the first
         // message before it reads Bodies()[0].
         ASSERT_TRUE(s.WaitBodies(1));
         const std::string body = s.Bodies()[0];
         // Four header bytes and the cut payload make 4100. The length field must tell the cut
         // size, 4096, or a reader would wait for 904 bytes that do not come.
         EXPECT_EQ(body.size(), 4u + 4096u);
         EXPECT_EQ(Command(body), RS_HEARTBEAT);
         EXPECT_EQ(Length(body), 4096);
       }},
      {"a reply of Length 0xFFFE is answered with size 0",
       [](Server& s, TNetSocket& sock) {
         {
           // The server is already running and connected when a case starts, so its answer is
           // replaced under its lock.
           std::lock_guard<std::mutex> g(s.lock);
           s.answer = [](Server& srv, intptr_t conn, const std::string& body) {
             srv.Reply(conn, Frame(Command(body), kEmptyAnswer, ""));
           };
         }
         char buffer[16] = "abc";
         // Goes in as the length of the request and comes out as the length of the reply. Starting
         // at 3 shows that the 0 was really written.
         int size = 3;
         EXPECT_EQ(sock.Request(RS_LOGOUT, buffer, -1, size), RS_REPLIED);
         EXPECT_EQ(size, 0);
       }},
      {"a 10,000-byte request arrives as one message, and its reply is cut to the bytes received",
       [](Server& s, TNetSocket& sock) {
         {
           std::lock_guard<std::mutex> g(s.lock);
           s.answer = [](Server& srv, intptr_t conn, const std::string& body) {
             srv.Reply(conn, Frame(Command(body), 200, "xy"));  // claims 200, carries 2
           };
         }
         std::string payload(10000, '\0');
         // Since 7 is odd, the low byte runs through all 256 values before it repeats, so a piece
         // out of place shows in the comparison unless it moved by a multiple of 256.
         for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
         std::vector<uint8_t> reply;
         EXPECT_EQ(sock.Request(RS_LOGIN, payload.data(), payload.size(), &reply), RS_REPLIED);
         EXPECT_EQ(std::string(reply.begin(), reply.end()), "xy");
         const auto bodies = s.Bodies();
         ASSERT_EQ(bodies.size(), 1u);
         EXPECT_EQ(bodies[0], Frame(RS_LOGIN, 10000, payload));
       }},
      {"a body over 65535 bytes is refused and nothing is sent",
       [](Server& s, TNetSocket& sock) {
         // With the four header bytes this makes 65536, one over the limit, although 65532 alone
         // would still fit the 16-bit length field.
         const std::string payload(65532, 'x');
         std::vector<uint8_t> reply;
         EXPECT_EQ(sock.Request(RS_LOGIN, payload.data(), payload.size(), &reply), RS_SEND_FAILED);
         // A marker sent on the same connection: messages arrive in order, so anything left over
         // from the refused request would come before it as Bodies()[0].
         EXPECT_EQ(sock.Send(RS_HEARTBEAT, nullptr, 0), RS_SENT);
         ASSERT_TRUE(s.WaitBodies(1));
         EXPECT_EQ(s.Bodies()[0], Frame(RS_HEARTBEAT, 0, "")) << "the refused request left nothing behind";
         EXPECT_EQ(sock.Commands.Count(), 0u);
       }},
      {"no answer gives 5008 after Retries x ReplyTimeout",
       [](Server&, TNetSocket& sock) {
         EXPECT_EQ(sock.Retries, 2);
         EXPECT_EQ(sock.ReplyTimeout, 3000);
         // The defaults are checked before this change. Two tries of 300 ms give the 600 ms
         // expected below, where the defaults would take 6 seconds.
         sock.ReplyTimeout = 300;
         const auto start = std::chrono::steady_clock::now();
         std::vector<uint8_t> reply;
         EXPECT_EQ(sock.Request(RS_LOGOUT, "s", 1, &reply), RS_NO_REPLY);
         EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
         EXPECT_EQ(sock.Commands.Count(), 0u);
       }},
      {"proxy mode puts the target's address and port byte first, both ways",
       [](Server& s, TNetSocket& sock) {
         {
           std::lock_guard<std::mutex> g(s.lock);
           s.answer = [](Server& srv, intptr_t conn, const std::string& body) {
             // The answer repeats the request's first five bytes, and the command is therefore
             // read at offset 5 instead of 0.
             srv.Reply(conn, body.substr(0, 5) + Frame(Command(body, 5), 1, "\x01"));
           };
         }
         std::vector<std::string> seen;
         sock.OnProxyReply = [&](TNetSocket*, uint32_t ip, uint8_t port_low, uint16_t command, const uint8_t*,
                                 size_t length) {
           seen.push_back(compat::FormatIPv4(ip) + ":" + std::to_string(port_low) + " " + std::to_string(command) +
                          "/" + std::to_string(length));
         };
         std::vector<uint8_t> reply;
         EXPECT_EQ(sock.Request(RS_LOGIN, "abc", 3, &reply), RS_REPLIED);
         // The caller gets the payload alone, with the address bytes and the header taken off.
         EXPECT_EQ(reply, std::vector<uint8_t>{1});
         ASSERT_TRUE(s.WaitBodies(1));
         EXPECT_EQ(s.Bodies()[0], Frame(RS_LOGIN, 3, "abc", std::string("\x0A\x01\x02\x03\x34", 5)));
         EXPECT_EQ(seen, std::vector<std::string>{"10.1.2.3:52 30003/1"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    TNetSocket sock;
    // rfind from position 0 tests for a prefix. These cases dial the test server as the proxy, and
    // Host and Port only name the target carried in each message.
    if (std::string(c.name).rfind("proxy", 0) == 0) {
      sock.ProxyMode = true;
      sock.ProxyHost = "127.0.0.1";
      sock.ProxyPort = server.port;
      sock.Host = "10.1.2.3";
      sock.Port = 0x1234;
    } else {
      sock.Port = server.port;
    }
    sock.SetConnected(true);
    // Ends the whole test, whereas an ASSERT inside a case's lambda leaves just that lambda and
    // the loop goes on.
    ASSERT_TRUE(sock.Connected);
    EXPECT_EQ(sock.State, 2);
    c.run(server, sock);
  }
}

TEST(RelaySocket, UnconnectedGivesNotConnectedAtOnceAndABreakIsSeen) {
  TNetSocket sock;
  std::vector<uint8_t> reply;
  EXPECT_EQ(sock.Request(RS_LOGIN, "x", 1, &reply), RS_NOT_CONNECTED);
  EXPECT_EQ(sock.Send(RS_HEARTBEAT, nullptr, 0), RS_NOT_CONNECTED);
  EXPECT_EQ(sock.Commands.Count(), 0u);

  // Held by pointer so that the server can be destroyed while the socket lives on.
  auto server = std::make_unique<Server>();
  sock.Port = server->port;
  // Atomic, so that the callback may run on another thread than the one polling it in WaitFor.
  std::atomic<int> breaks{0};
  sock.OnState = [&](TNetSocket*, intptr_t, int event) {
    if (event == LNQ_EVENT_DISCONNECT) breaks++;
  };
  sock.SetConnected(true);
  ASSERT_TRUE(sock.Connected);
  server.reset();
  ASSERT_TRUE(corvel::test::WaitFor([&] { return breaks > 0; }, 5s));
  EXPECT_FALSE(sock.Connected);
  EXPECT_EQ(sock.State, 0);
  EXPECT_EQ(sock.Send(RS_HEARTBEAT, nullptr, 0), RS_NOT_CONNECTED);
}

TEST(MemMgrEx, FullQueueDropsTheOldestInFivesAndTakenBlocksSurvive) {
  TMemMgrEx queue(16);  // 16384 bytes
  std::vector<uint8_t> block(1000);
  for (int i = 0; i < 16; ++i) {
    block[0] = static_cast<uint8_t>(i);
    EXPECT_TRUE(queue.Push(block.data(), 1000, i));
  }
  EXPECT_EQ(queue.Bytes(), 16000u);
  TMemBlock taken;
  // Leaves 15000 bytes queued, so block 16 still fits (16000 of 16384) and block 17 does not.
  ASSERT_TRUE(queue.Take(&taken));  // block 0, now out of the queue
  EXPECT_EQ(taken.Flag, 0);
  EXPECT_TRUE(queue.Push(block.data(), 1000, 16));
  block[0] = 17;
  // False here reports the drop, as the new block is queued all the same. For the block of 16385
  // bytes further down, false means it was not taken, and the count stays at 12.
  EXPECT_FALSE(queue.Push(block.data(), 1000, 17)) << "full: the five oldest go";
  EXPECT_EQ(queue.Count(), 12);  // 1..16 minus 1..5, plus 17
  int size = 0;
  auto* first = static_cast<uint8_t*>(queue.Peek(size));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(first[0], 6);
  EXPECT_EQ(static_cast<uint8_t*>(taken.Data)[0], 0) << "the block being sent was not freed by the drop";
  queue.Release(taken);
  EXPECT_FALSE(queue.Push(std::vector<uint8_t>(16385).data(), 16385, 0)) << "larger than the limit";
  EXPECT_EQ(queue.Count(), 12);
  // Blocks 6 and 7 go, which makes 8 the oldest.
  queue.Drop(2);
  EXPECT_EQ(queue.Count(), 10);
  EXPECT_EQ(queue.Bytes(), 10000u);
  const uint8_t head[3] = {1, 2, 3};
  // The two pieces, 3 and 4 bytes, become one block of 7, the eleventh in the queue.
  EXPECT_TRUE(queue.Push(head, 3, block.data(), 4, 9));
  // The sender takes everything at once; a full queue's drops then never reach those blocks.
  std::list<TMemBlock> all;
  EXPECT_EQ(queue.TakeAll(&all), 11u);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Bytes(), 0u);
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(static_cast<uint8_t*>(all.front().Data)[0], 8) << "oldest first";
  EXPECT_EQ(all.back().Size, 7);
  EXPECT_EQ(all.back().Flag, 9);
  // Twenty blocks of 1000 overflow the limit and force drops while the taken blocks are still held
  // in the list.
  for (int i = 0; i < 20; ++i) queue.Push(block.data(), 1000, 0);
  EXPECT_EQ(static_cast<uint8_t*>(all.front().Data)[0], 8);
  for (const TMemBlock& b : all) queue.Release(b);
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Bytes(), 0u);
  EXPECT_EQ(queue.Peek(size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(RelayWire, StreamPartHeaderAndShortPayloads) {
  const TRelayStreamPart p = MakeStreamPart(7, 1, 1104, true, 5000);
  // Left unset on purpose of the check below: the zeros from byte 21 on have to come from the
  // struct's own bytes. Copying them out tests offsets and byte order, which reading the fields
  // would not.
  uint8_t bytes[48];
  std::memcpy(bytes, &p, sizeof p);
  EXPECT_EQ(compat::LoadLE32(bytes + 0), 7u);
  EXPECT_EQ(compat::LoadLE32(bytes + 4), 1u);
  EXPECT_EQ(compat::LoadLE32(bytes + 8), 1104u);
  EXPECT_EQ(compat::LoadLE32(bytes + 12), 1u);
  EXPECT_EQ(compat::LoadLE32(bytes + 16), 5000u);
  EXPECT_EQ(bytes[20], 1);
  for (int i = 21; i < 48; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(MakeStreamPart(0, 0, 3896, false, 5000).ShortPart, 0);

  // Four little-endian words: stop 1, camera 3, command 32, speed 5. One byte less is refused.
  const uint8_t ptz[8] = {1, 0, 3, 0, 32, 0, 5, 0};
  TRelayPTZ parsed;
  EXPECT_FALSE(ParsePTZ(ptz, 7, &parsed));
  ASSERT_TRUE(ParsePTZ(ptz, 8, &parsed));
  EXPECT_EQ(parsed.Camera, 3u);
  EXPECT_TRUE(parsed.Stop);
  EXPECT_EQ(parsed.Command, 32);
  EXPECT_EQ(parsed.Speed, 5);
  uint16_t value = 0;
  EXPECT_FALSE(ParseRemoteCommand(ptz, 1, &value));
  EXPECT_TRUE(ParseRemoteCommand(ptz, 2, &value));
  EXPECT_EQ(value, 1);
  SYSTEMTIME t{};
  // E8 07 is 0x07E8, 2024, and byte 6 holds the day. The size must be exactly 16, so a longer
  // payload is refused too.
  const uint8_t time[16] = {0xE8, 0x07, 2, 0, 0, 0, 29, 0};
  EXPECT_FALSE(ParseSetTime(time, 15, &t));
  EXPECT_FALSE(ParseSetTime(time, 17, &t));
  ASSERT_TRUE(ParseSetTime(time, 16, &t));
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wDay, 29);
  TRelayFrameView f;
  EXPECT_FALSE(ParseRelayFrame("abc", 3, false, &f));
  EXPECT_FALSE(ParseRelayFrame("abcdefgh", 8, true, &f));
}

}  // namespace
