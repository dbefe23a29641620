/*
 * Drives the exported Lnq functions over real loopback sockets and checks return codes, events,
 * threads and exact wire bytes. One fixture joins a library server to a library client; the other
 * joins a library client to a plain asio socket, with Frame building the bytes to send or expect.
 * Events reach a Recorder, whose counts run on through a test: Wait is used where an event may
 * still be on its way, Of where it must already have been raised. The fixtures attach a Recorder
 * before connecting, since the connected event is raised during LnqConnect.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "compat/debug.h"
#include "support/linquet/Linquet.h"
#include "support/linquet/tests/LinquetTestSupport.h"
#include "tests/support/Wait.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using linquet::test::Event;
using linquet::test::FreePort;
using linquet::test::Recorder;

// Builds one message as it travels over TCP: a four-byte mark, three 16-bit words (fixed, length,
// check) and the body, so the header is 10 bytes. The check is fixed XOR length, and a nonzero
// check_delta spoils it on purpose. For "ok" the words are 0x0101, 0x0002 and 0x0103. The body
// must stay within 65535 bytes, because the length is cut to 16 bits.
std::string Frame(const std::string& body, uint16_t fixed = 0x0101, int check_delta = 0) {
  const auto length = static_cast<uint16_t>(body.size());
  const auto check = static_cast<uint16_t>((fixed ^ length) + check_delta);
  std::string f = {'\xAF', '\xBF', '\xFC', '\xFD'};
  for (uint16_t w : {fixed, length, check}) {
    // Low byte first, so a length of 3 goes out as 03 00.
    f.push_back(static_cast<char>(w & 0xFF));
    f.push_back(static_cast<char>(w >> 8));
  }
  return f + body;
}

// A server and a client of the library, connected on loopback.
class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    // The server listens from its creation on, as no later call starts it. The client is created
    // with port 0 and gets its target from LnqConnect.
    server_ = LnqCreate(port_, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
    ASSERT_NE(server_, 0);
    server_events_.Attach(server_);
    client_ = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
    ASSERT_NE(client_, 0);
    client_events_.Attach(client_);
  }
  void TearDown() override {
    // A SetUp that fails early still leads here with client_ at 0, which LnqDestroy accepts, as
    // the Exports tests check.
    LnqDestroy(client_);
    LnqDestroy(server_);
  }
  // Takes the server's handle for the connection from its connected event, which comes on another
  // thread and so has to be waited for. Gives 0 when the wait ends without one.
  intptr_t Peer() {
    auto connected = server_events_.Wait(LNQ_EVENT_CONNECTED, 1);
    return connected.empty() ? 0 : connected.back().connection;
  }

  uint16_t port_ = 0;
  intptr_t server_ = 0;
  intptr_t client_ = 0;
  Recorder server_events_;
  Recorder client_events_;
};

TEST_F(Pair, MessagesBothWaysWithEventsOnTheNamedThreads) {
  const auto me = std::this_thread::get_id();
  EXPECT_EQ(LnqWrite(client_, "x", 1), -1) << "not connected yet";
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  auto connected = client_events_.Of(LNQ_EVENT_CONNECTED);
  ASSERT_EQ(connected.size(), 1u) << "event 1 is raised before LnqConnect returns";
  EXPECT_EQ(connected[0].thread, me);
  EXPECT_EQ(LnqIsConnected(client_), 1);
  EXPECT_EQ(LnqIsConnected(server_), 1);

  const intptr_t peer = Peer();
  ASSERT_NE(peer, 0);
  const auto peer_thread = server_events_.Of(LNQ_EVENT_CONNECTED)[0].thread;
  EXPECT_NE(peer_thread, me);
  EXPECT_EQ(LnqGetUserCount(server_), 1);

  EXPECT_EQ(LnqWrite(client_, "hello", 5), 5);
  auto got = server_events_.Wait(LNQ_EVENT_DATA, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "hello");
  EXPECT_EQ(got[0].connection, peer);
  // The peer's connected and data events come on one and the same thread, which is not the test's.
  EXPECT_EQ(got[0].thread, peer_thread);

  EXPECT_EQ(LnqWriteTo(server_, peer, "reply", 5), 5);
  EXPECT_EQ(LnqWrite(server_, "all", 3), 3) << "one peer: its Len";
  EXPECT_EQ(LnqWriteBufferEx(server_, peer, "len", 3, true, 0), 3) << "announced 0 announces Len";
  // Two calls make one message: the header announces 5, "ab" supplies 2 bytes and the unframed
  // call after it the other 3. The five writes therefore arrive as four data events.
  EXPECT_EQ(LnqWriteBufferEx(server_, peer, "ab", 2, true, 5), 2);
  EXPECT_EQ(LnqWriteBufferEx(server_, peer, "cde", 3, false, 0), 3);
  auto replies = client_events_.Wait(LNQ_EVENT_DATA, 4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].data, "reply");
  EXPECT_EQ(replies[1].data, "all");
  EXPECT_EQ(replies[2].data, "len");
  EXPECT_EQ(replies[3].data, "abcde");
  EXPECT_NE(replies[0].thread, me);
  EXPECT_EQ(replies[0].connection, connected[0].connection);

  // One message in pieces: a header announcing the total, then raw pieces.
  EXPECT_EQ(LnqWriteBuffer(client_, "12", 2, true, 6), 2);
  EXPECT_EQ(LnqWriteBuffer(client_, "3456", 4, false, 0), 4);
  // The count includes "hello" from above, so the second event is the joined message, 2 + 4 bytes
  // for the announced 6.
  got = server_events_.Wait(LNQ_EVENT_DATA, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].data, "123456");

  // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator. Filling
  // them with 'x' first makes a missing terminator show up in the string comparison.
  char ip[16];
  std::memset(ip, 'x', sizeof ip);
  int32_t port = 0;
  EXPECT_EQ(LnqGetPeer(server_, peer, ip, &port), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_GT(port, 0);
  // Both outputs are optional: null pointers still give 0.
  EXPECT_EQ(LnqGetPeer(server_, peer, nullptr, nullptr), 0);
  EXPECT_EQ(LnqGetWriteAble(client_, 0, 1000), 1);
  EXPECT_EQ(LnqGetWriteAble(server_, peer, -2), 1);
}

TEST_F(Pair, CloseAndReconnectOnOneHandle) {
  EXPECT_EQ(LnqClose(client_), 0) << "never connected: no event";
  EXPECT_TRUE(client_events_.All().empty());
  // The recorders are not cleared between rounds, so round 0 expects one event of a kind, round 1
  // two and round 2 three.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(LnqConnect(client_, "localhost", port_), 0) << round;
    ASSERT_EQ(LnqWrite(client_, "ping", 4), 4);
    ASSERT_EQ(server_events_.Wait(LNQ_EVENT_DATA, round + 1).size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(LnqClose(client_), 0);
    // Event 2 is raised on a thread other than the caller's, yet Of finds it at once, so LnqClose
    // has to wait until that thread has delivered it.
    auto gone = client_events_.Of(LNQ_EVENT_DISCONNECT);
    ASSERT_EQ(gone.size(), static_cast<size_t>(round + 1)) << "event 2 comes before LnqClose returns";
    EXPECT_NE(gone.back().thread, std::this_thread::get_id());
    EXPECT_EQ(gone.back().connection, client_events_.Of(LNQ_EVENT_CONNECTED).back().connection);
    EXPECT_EQ(LnqIsConnected(client_), 0);
    EXPECT_EQ(LnqWrite(client_, "x", 1), -1);
    EXPECT_EQ(server_events_.Wait(LNQ_EVENT_DISCONNECT, round + 1).size(), static_cast<size_t>(round + 1));
  }
  auto connections = client_events_.Of(LNQ_EVENT_CONNECTED);
  EXPECT_NE(connections[0].connection, connections[1].connection) << "a new connection, a new handle";
  EXPECT_TRUE(corvel::test::WaitFor([&] { return LnqGetUserCount(server_) == 0; }, std::chrono::seconds(5)));
  // A second connect replaces the first connection.
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  // Three closes in the loop and the connection just replaced make 4. In the same way three pings
  // and "again" make 4 data events on the server.
  EXPECT_EQ(client_events_.Of(LNQ_EVENT_DISCONNECT).size(), 4u);
  EXPECT_EQ(LnqWrite(client_, "again", 5), 5);
  auto data = server_events_.Wait(LNQ_EVENT_DATA, 4);
  EXPECT_EQ(data.back().data, "again");
}

// A callback that closes (even destroys) its own client from the reader thread must not hang.
int32_t COMPAT_STDCALL CloseOnData(intptr_t, int32_t event, const void*, int32_t, intptr_t user) {
  // The user value is the address of the test's handle, which is atomic because this runs on the
  // reader thread while the test polls it.
  auto* handle = reinterpret_cast<std::atomic<intptr_t>*>(user);
  if (event == LNQ_EVENT_DATA) LnqClose(handle->load());
  // The LnqClose above leads to event 2, which arrives here. The exchange sets the test's handle
  // to 0 before LnqDestroy is entered and passes on the old value.
  if (event == LNQ_EVENT_DISCONNECT) LnqDestroy(handle->exchange(0));
  return 0;
}

TEST_F(Pair, ACallbackMayCloseItsOwnClient) {
  // A separate client is used because the callback destroys it, while TearDown destroys client_
  // itself.
  std::atomic<intptr_t> handle{LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP)};
  LnqSetReadBack(handle.load(), &CloseOnData, reinterpret_cast<intptr_t>(&handle));
  ASSERT_EQ(LnqConnect(handle.load(), "127.0.0.1", port_), 0);
  const intptr_t peer = Peer();
  EXPECT_EQ(LnqWriteTo(server_, peer, "bye", 3), 3);
  EXPECT_EQ(server_events_.Wait(LNQ_EVENT_DISCONNECT, 1).size(), 1u);
  // At most 5000 sleeps of 2 ms, so a missing event 2 becomes a failure after about 10 seconds,
  // not a hang.
  for (int i = 0; i < 5000 && handle.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(handle.load(), 0) << "event 2 came and the client was destroyed from its own reader";
}

TEST_F(Pair, ServerDropsOnePeerAndThenStopsForGood) {
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  const intptr_t peer = Peer();
  EXPECT_EQ(LnqCloseEx(server_, peer), 0);
  EXPECT_EQ(client_events_.Wait(LNQ_EVENT_DISCONNECT, 1).size(), 1u);
  EXPECT_EQ(server_events_.Wait(LNQ_EVENT_DISCONNECT, 1).size(), 1u);
  // The handle stays valid until event 2 has returned, then the peer leaves the list.
  EXPECT_TRUE(corvel::test::WaitFor([&] { return LnqGetUserCount(server_) == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(LnqCloseEx(server_, peer), -1) << "a peer handle after its event 2";
  EXPECT_EQ(LnqWriteTo(server_, peer, "x", 1), -1);
  EXPECT_EQ(LnqCloseEx(client_, peer), -1) << "not a server";

  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  ASSERT_EQ(server_events_.Wait(LNQ_EVENT_CONNECTED, 2).size(), 2u);
  EXPECT_EQ(LnqClose(server_), 0);
  EXPECT_EQ(LnqIsConnected(server_), 0);
  EXPECT_EQ(client_events_.Wait(LNQ_EVENT_DISCONNECT, 2).size(), 2u);
  // The peer dropped by LnqCloseEx accounts for the 1. The client sees both of its connections
  // end, but the server raises no event 2 for the peer cut off by its own LnqClose.
  EXPECT_EQ(server_events_.Of(LNQ_EVENT_DISCONNECT).size(), 1u) << "no events once closing";
  EXPECT_EQ(LnqGetUserCount(server_), 0);
  EXPECT_EQ(LnqConnect(client_, "127.0.0.1", port_), -1) << "nothing listens any more";
}

TEST_F(Pair, ManyPeersAtOnceBeyondThePoolSize) {
  // Twelve clients are held open together against a pool size of 2, so the pool size must not
  // limit how many peers are served at once.
  EXPECT_EQ(LnqSetPoolSize(server_, 2), 0);
  std::vector<intptr_t> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP));
    ASSERT_EQ(LnqConnect(clients.back(), "127.0.0.1", port_), 0);
  }
  // LnqConnect can return before the server has dealt with the new peer, so the user count is read
  // only after all 12 connected events.
  ASSERT_EQ(server_events_.Wait(LNQ_EVENT_CONNECTED, 12).size(), 12u);
  EXPECT_EQ(LnqGetUserCount(server_), 12);
  for (auto c : clients) EXPECT_EQ(LnqWrite(c, "n", 1), 1);
  EXPECT_EQ(server_events_.Wait(LNQ_EVENT_DATA, 12).size(), 12u);
  for (auto c : clients) LnqDestroy(c);
  EXPECT_EQ(server_events_.Wait(LNQ_EVENT_DISCONNECT, 12).size(), 12u);
  // Threads kept by the pool serve the next peers.
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  EXPECT_EQ(LnqWrite(client_, "later", 5), 5);
  EXPECT_EQ(server_events_.Wait(LNQ_EVENT_DATA, 13).back().data, "later");
}

// The socket of this process whose local or peer port is the given one.
int FindSocket(uint16_t port, bool local) {
  // Walks the process's open descriptors and passes over whatever is not a connected IPv4 socket:
  // getsockname fails on files, the family test drops other kinds of socket, and getpeername fails
  // on a listening one. The last check matters on the server side, where the listener has the same
  // local port as the accepted sockets.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in a{};
    socklen_t size = sizeof a;
    sockaddr_in p{};
    socklen_t psize = sizeof p;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&p), &psize) != 0) continue;
    if (ntohs(local ? a.sin_port : p.sin_port) == port) return fd;
  }
  return -1;
}

// An owner whose event function is slow: it marks when a data event begins and ends.
struct SlowOwner {
  // Atomic, as the event thread writes the flags and the test thread reads them.
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  static int32_t COMPAT_STDCALL Callback(intptr_t, int32_t event, const void*, int32_t, intptr_t user) {
    auto* self = reinterpret_cast<SlowOwner*>(user);
    if (event != LNQ_EVENT_DATA) return 0;
    self->entered = true;
    // The pause gives the test time to swap the function while this event is still running.
    // finished is set last, so reading it as false after the swap means the swap did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    self->finished = true;
    return 0;
  }
};

// Replacing (or removing) the event function while a data event of the old one sleeps returns
// only after that event; the owner frees its object right after. Later data, also on the
// connection made before, goes to the new function.
TEST_F(Pair, ReplacingTheEventFunctionWaitsForTheEventInFlight) {
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  const intptr_t peer = Peer();
  ASSERT_NE(peer, 0);
  struct Case {
    const char* end;
    bool remove;
  };
  for (const Case c : {Case{"server", false}, Case{"client", false}, Case{"server", true}, Case{"client", true}}) {
    SCOPED_TRACE(std::string(c.end) + (c.remove ? " removes" : " replaces"));
    const bool server = std::string(c.end) == "server";
    const intptr_t handle = server ? server_ : client_;
    auto owner = std::make_unique<SlowOwner>();
    ASSERT_EQ(LnqSetReadBack(handle, &SlowOwner::Callback, reinterpret_cast<intptr_t>(owner.get())), 0);
    // Data must travel towards the end under test: the client writes when the server's function is
    // swapped, the server when it is the client's.
    if (server) {
      ASSERT_EQ(LnqWrite(client_, "slow", 4), 4);
    } else {
      ASSERT_EQ(LnqWriteTo(server_, peer, "slow", 4), 4);
    }
    // The callback must be inside its event first; a swap made before that would have nothing to
    // wait for and prove nothing.
    ASSERT_TRUE(corvel::test::WaitFor([&] { return owner->entered.load(); }, std::chrono::seconds(5)));
    Recorder& recorder = server ? server_events_ : client_events_;
    if (c.remove) {
      ASSERT_EQ(LnqSetReadBack(handle, nullptr, 0), 0);
    } else {
      recorder.Attach(handle);
    }
    EXPECT_TRUE(owner->finished) << "returned while the old function ran";
    // With the object gone, a late call to the old function would use freed memory, so the swap
    // must also rule out calls that begin after it.
    owner.reset();

    // After a removal the recorder goes back on for the cases that follow, and no second message
    // is sent.
    if (c.remove) {
      recorder.Attach(handle);
      continue;
    }
    // Counted after the swap, so events recorded in earlier cases do not matter. "slow" went to
    // the old function and is not among them.
    const size_t before = recorder.Of(LNQ_EVENT_DATA).size();
    if (server) {
      ASSERT_EQ(LnqWrite(client_, "next", 4), 4);
    } else {
      ASSERT_EQ(LnqWriteTo(server_, peer, "next", 4), 4);
    }
    const auto data = recorder.Wait(LNQ_EVENT_DATA, before + 1);
    ASSERT_EQ(data.size(), before + 1);
    EXPECT_EQ(data.back().data, "next");
  }
}

TEST_F(Pair, KeepAliveAndBufferSizesOnBothEnds) {
  ASSERT_EQ(LnqConnect(client_, "127.0.0.1", port_), 0);
  // Called for its wait alone: the server's accepted socket must exist before it is searched for.
  Peer();
  for (const bool server_side : {false, true}) {
    // For false this finds the client's socket, whose peer port is the server's; for true it finds
    // the accepted one, whose local port is.
    const int fd = FindSocket(port_, server_side);
    ASSERT_GE(fd, 0);
    int on = 0, idle = 0, interval = 0, send = 0, receive = 0;
    socklen_t size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, &size);
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, &size);
    EXPECT_EQ(on, 1) << server_side;
    EXPECT_EQ(idle, 5);
    EXPECT_EQ(interval, 1) << "500 ms rounds up to the system's whole second";
    // Lower bounds, since Linux reports twice the buffer size that was asked for.
    EXPECT_GE(send, 0x8000);
    EXPECT_GE(receive, 0x8000);
  }
}

// A peer of our own, to put exact bytes on the wire.
class RawServer : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    client_ = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
    events_.Attach(client_);
    // Connecting before accept works on one thread because the system completes the connection for
    // a listening socket and holds it until accept takes it.
    ASSERT_EQ(LnqConnect(client_, "127.0.0.1", acceptor_.local_endpoint().port()), 0);
    acceptor_.accept(peer_);
  }
  void TearDown() override { LnqDestroy(client_); }
  void Send(const std::string& bytes) { asio::write(peer_, asio::buffer(bytes)); }
  // Blocks until exactly n bytes have come; asio::read throws if the connection ends earlier.
  std::string Receive(size_t n) {
    std::string bytes(n, '\0');
    asio::read(peer_, asio::buffer(bytes));
    return bytes;
  }
  // Up to n bytes, whatever has come within 30 s: a writer that lost bytes fails, not hangs.
  std::string ReceiveWithin30s(size_t n) {
    std::string bytes;
    std::vector<char> piece(65536);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bytes.size() < n && std::chrono::steady_clock::now() < end) {
      // Polling in steps of 100 ms brings the loop back to its deadline even when nothing arrives.
      pollfd p{peer_.native_handle(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      // The request is capped at what is still missing, so bytes after the nth stay in the socket
      // for the next read.
      const ssize_t got = recv(peer_.native_handle(), piece.data(), std::min(piece.size(), n - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(piece.data(), static_cast<size_t>(got));
    }
    return bytes;
  }

  // Stands before the acceptor and the socket because both are built on it, and members are
  // destroyed in reverse order.
  asio::io_context context_;
  tcp::acceptor acceptor_{context_};
  tcp::socket peer_{context_};
  intptr_t client_ = 0;
  Recorder events_;
};

TEST_F(RawServer, FramesOnTheWireAreExact) {
  EXPECT_EQ(LnqWrite(client_, "", 0), 0);
  EXPECT_EQ(Receive(10), Frame(""));
  EXPECT_EQ(Frame("").substr(8), std::string("\x01\x01", 2));
  const std::string big(65535, 'b');
  EXPECT_EQ(LnqWrite(client_, big.data(), 65535), 65535);
  const std::string wire = Receive(10 + 65535);
  // The length 0xFFFF is followed by its check, 0x0101 XOR 0xFFFF = 0xFEFE.
  EXPECT_EQ(wire.substr(6, 4), std::string("\xFF\xFF\xFE\xFE", 4));
  EXPECT_EQ(wire.substr(10), big);
  // Announced 0 on a framed piece: the header says 0 and the bytes follow it.
  EXPECT_EQ(LnqWriteBuffer(client_, "zz", 2, true, 0), 2);
  // Unlike LnqWriteBufferEx on the server, which turns an announced 0 into Len, this call writes
  // the 0 as given. The header therefore equals that of an empty message.
  EXPECT_EQ(Receive(12), Frame("") + "zz");
}

TEST_F(RawServer, OversizeMessagesAreRefusedWhole) {
  const std::string huge(65536, 'h');
  EXPECT_EQ(LnqWrite(client_, huge.data(), 65536), -1);
  // The two numbers are checked separately: here the piece of 100 fits but the announced 65536
  // does not, and in the next call it is the other way round.
  EXPECT_EQ(LnqWriteBuffer(client_, huge.data(), 100, true, 65536), -1);
  EXPECT_EQ(LnqWriteBuffer(client_, huge.data(), 65536, true, 65535), -1);
  EXPECT_EQ(LnqWrite(client_, huge.data(), -1), -1);
  // Nothing of them went out: the next bytes on the wire are the next message.
  EXPECT_EQ(LnqWrite(client_, "ok", 2), 2);
  EXPECT_EQ(Receive(12), Frame("ok"));
}

TEST_F(RawServer, GatheredFramesAreTheBytesOfSeparateWrites) {
  // More messages than one system call takes pieces, of every size the header holds.
  std::vector<std::string> bodies;
  // Sizes stay below 4000: message 1 has 211 bytes, and message 19 has 4009 % 4000 = 9. The letter
  // changes from one message to the next, so frames sent in the wrong order would show.
  for (int i = 0; i < 300; ++i) bodies.push_back(std::string(static_cast<size_t>(i * 211 % 4000), char('a' + i % 26)));
  bodies[7].clear();
  bodies[150] = std::string(65535, 'm');
  std::vector<const void*> datas;
  std::vector<int32_t> lens;
  std::string expected;
  int32_t sum = 0;
  for (const auto& b : bodies) {
    // These pointers hold only while bodies is left unchanged, as it is from here on.
    datas.push_back(b.data());
    lens.push_back(static_cast<int32_t>(b.size()));
    expected += Frame(b);
    sum += static_cast<int32_t>(b.size());
  }
  // More than the socket buffers hold: the peer reads while the write goes on.
  std::string wire;
  std::thread reader([&] { wire = Receive(expected.size()); });
  // The result counts body bytes only: the 300 headers add 3000 bytes to the wire that sum leaves
  // out.
  EXPECT_EQ(LnqWriteFrames(client_, datas.data(), lens.data(), static_cast<int32_t>(bodies.size())), sum);
  // wire belongs to the reader thread until join returns.
  reader.join();
  EXPECT_EQ(wire, expected);

  // Refusals send nothing at all: a length the header cannot hold (anywhere in the list), a
  // negative one, too many messages, null arrays.
  std::vector<int32_t> bad = lens;
  // Only the last of 300 lengths is bad, so the whole list has to be checked before the first byte
  // goes out.
  bad[299] = 65536;
  EXPECT_EQ(LnqWriteFrames(client_, datas.data(), bad.data(), 300), -1);
  bad[299] = -1;
  EXPECT_EQ(LnqWriteFrames(client_, datas.data(), bad.data(), 300), -1);
  std::vector<const void*> many(LNQ_MAX_GATHER + 1, bodies[1].data());
  std::vector<int32_t> many_lens(LNQ_MAX_GATHER + 1, 1);
  EXPECT_EQ(LnqWriteFrames(client_, many.data(), many_lens.data(), LNQ_MAX_GATHER + 1), -1);
  EXPECT_EQ(LnqWriteFrames(client_, nullptr, lens.data(), 1), -1);
  EXPECT_EQ(LnqWriteFrames(client_, datas.data(), nullptr, 1), -1);
  EXPECT_EQ(LnqWriteFrames(client_, datas.data(), lens.data(), -1), -1);
  EXPECT_EQ(LnqWriteFrames(client_, nullptr, nullptr, 0), 0);
  EXPECT_EQ(LnqWrite(client_, "ok", 2), 2);
  // Had a refused call sent anything, those bytes would come first here and the comparison would
  // fail.
  EXPECT_EQ(Receive(12), Frame("ok"));

  // Only a connected client writes them.
  const intptr_t idle = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  EXPECT_EQ(LnqWriteFrames(idle, datas.data(), lens.data(), 1), -1);
  LnqDestroy(idle);
  const intptr_t server = LnqCreate(0, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  EXPECT_EQ(LnqWriteFrames(server, datas.data(), lens.data(), 1), -1);
  LnqDestroy(server);
  EXPECT_EQ(LnqWriteFrames(987654321, datas.data(), lens.data(), 1), -1);
}

// Writes that never wait, into a peer that reads nothing: taken whole, or cut where the system
// stopped taking bytes with the tail kept, then refused until the tail has gone out; the tail
// goes first in the next write of any kind or in LnqFlush, so the peer reads every taken frame
// whole and in order.
TEST_F(RawServer, WritesThatNeverWaitKeepTheTailOfACutFrameForTheNextWrite) {
  // Both rounds use one connection. Reading every expected byte at the end of the first leaves the
  // stream empty for the second.
  for (const bool by_flush : {false, true}) {
    SCOPED_TRACE(by_flush ? "tail sent by LnqFlush" : "tail sent by the next LnqWrite");
    std::string expected;
    int32_t result = 0;
    int32_t kept = 0;
    bool cut = false;
    for (int i = 0; i < 2000 && result != LNQ_WRITE_BUSY; ++i) {
      // Two frames a call, of sizes that never fill the buffers to a frame's end on purpose.
      const std::string a(65535 - i % 7, char('a' + i % 26));
      const std::string b(i % 5 * 1000, char('A' + i % 26));
      const void* datas[] = {a.data(), b.data()};
      const int32_t lens[] = {static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size())};
      result = LnqTryWriteFrames(client_, datas, lens, 2, &kept);
      if (result == LNQ_WRITE_BUSY) break;
      ASSERT_EQ(result, lens[0] + lens[1]);
      // A call that was cut still reports both bodies in full, because the library now owes the
      // peer the kept bytes. They count as expected from here on.
      expected += Frame(a) + Frame(b);
      if (kept > 0) {
        cut = true;
        // The pair takes its two bodies and 20 bytes of headers on the wire. A cut frame has had
        // at least one byte sent, so kept must be less than that.
        ASSERT_LT(kept, lens[0] + lens[1] + 20);
        // Kept bytes wait: nothing else is taken, whatever the system would take now.
        const void* one[] = {"x"};
        const int32_t one_len[] = {1};
        EXPECT_EQ(LnqTryWriteFrames(client_, one, one_len, 1, &kept), LNQ_WRITE_BUSY);
        EXPECT_EQ(kept, 0);
        break;
      }
    }
    ASSERT_TRUE(cut) << "the buffers filled up exactly at a frame's end";
    expected += Frame("after");
    std::string wire;
    // Started before LnqFlush and LnqWrite, since the tail can go out only once the peer reads.
    std::thread reader([&] { wire = ReceiveWithin30s(expected.size()); });
    if (by_flush) {
      EXPECT_EQ(LnqFlush(client_), 0);
    }
    EXPECT_EQ(LnqWrite(client_, "after", 5), 5);
    reader.join();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
    EXPECT_TRUE(wire == expected) << "bytes differ from " << expected.size() << " expected";
    EXPECT_EQ(LnqFlush(client_), 0) << "nothing kept: nothing to do";
  }

  // A peer that reads: taken whole, nothing kept; the refusals of LnqWriteFrames send nothing.
  const std::string body(3000, 'q');
  const void* datas[] = {body.data(), body.data()};
  int32_t lens[] = {3000, 0};
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int32_t kept = -1;
  EXPECT_EQ(LnqTryWriteFrames(client_, datas, lens, 2, &kept), 3000);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(Receive(3020), Frame(body) + Frame(""));
  // The body behind this length has only 3000 bytes, so the call has to refuse the length before
  // it reads any data.
  lens[1] = 65536;
  EXPECT_EQ(LnqTryWriteFrames(client_, datas, lens, 2, nullptr), -1);
  EXPECT_EQ(LnqTryWriteFrames(client_, datas, lens, LNQ_MAX_GATHER + 1, nullptr), -1);
  EXPECT_EQ(LnqTryWriteFrames(client_, nullptr, lens, 1, nullptr), -1);
  EXPECT_EQ(LnqTryWriteFrames(client_, datas, lens, 0, nullptr), 0);
  EXPECT_EQ(LnqWrite(client_, "ok", 2), 2);
  EXPECT_EQ(Receive(12), Frame("ok"));
  const intptr_t idle = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  EXPECT_EQ(LnqTryWriteFrames(idle, datas, lens, 1, nullptr), -1);
  EXPECT_EQ(LnqFlush(idle), -1);
  LnqDestroy(idle);
  const intptr_t server = LnqCreate(0, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  EXPECT_EQ(LnqTryWriteFrames(server, datas, lens, 1, nullptr), -1);
  EXPECT_EQ(LnqFlush(server), -1);
  LnqDestroy(server);
}

TEST_F(RawServer, BadInputIsSkippedAndLaterFramesArrive) {
  std::mutex lock;
  std::condition_variable seen;
  std::vector<std::string> traces;
  // Traces can come from the client's reader thread, hence the lock and the condition variable
  // shared with wait_trace.
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard l(lock);
    traces.push_back(line);
    seen.notify_all();
  });
  // Looks through the lines already collected as well as new ones, so a trace that came before the
  // wait is found too.
  auto wait_trace = [&](const std::string& prefix) {
    std::unique_lock l(lock);
    return seen.wait_for(l, std::chrono::seconds(5), [&] {
      for (auto& t : traces)
        if (t.rfind(prefix, 0) == 0) return true;
      return false;
    });
  };
  // The garbage is 8 bytes, two bad heads of 4, so the mark of the frame behind it falls on a
  // four-byte step.
  Send("GARBAGE!" + Frame("after garbage"));
  // The check is worked out from the fixed word the header carries: 0x0202 XOR 16 = 0x0212, and
  // the frame is accepted.
  Send(Frame("other fixed word", 0x0202));
  Send(Frame(""));
  Send(Frame(std::string(65535, 'm')));
  auto got = events_.Wait(LNQ_EVENT_DATA, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].data, "after garbage");
  EXPECT_EQ(got[1].data, "other fixed word");
  EXPECT_EQ(got[2].data, "");
  EXPECT_EQ(got[3].data, std::string(65535, 'm'));
  EXPECT_TRUE(wait_trace("Client Data Head Error."));

  // The body has 9 bytes, so the right check is 0x0108 and 0x0109 is sent. The 257 in the trace is
  // 0x0101 in decimal.
  Send(Frame("bad check", 0x0101, 1));
  ASSERT_TRUE(wait_trace("Sokect Err: 257,"));
  Send(Frame("after bad check"));
  got = events_.Wait(LNQ_EVENT_DATA, 5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4].data, "after bad check");
  compat::SetDebugSink(nullptr);
  EXPECT_EQ(LnqIsConnected(client_), 1);
}

// A peer that sends megabytes that are not frames (a relay server that is not one): every 4 bytes
// are a bad head, read past as before, and the trace keeps its earlier lines, growing by a few.
TEST_F(RawServer, AFloodOfNonFramesCostsTheTraceAFewLines) {
  const std::filesystem::path file = compat::TraceFilePath();
  compat::TraceError("an earlier line");
  auto lines = [&] {
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  const size_t before = lines();
  // 6400 * 1024 bytes make 1638400 bad heads of 4 bytes, with none left over to shift the frame at
  // the end.
  Send(std::string(6400 * 1024, 'R') + Frame("after the flood"));
  const auto got = events_.Wait(LNQ_EVENT_DATA, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "after the flood");
  EXPECT_EQ(LnqIsConnected(client_), 1);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("] an earlier line\n"), std::string::npos);
  EXPECT_NE(text.find("] Client Data Head Error.\n"), std::string::npos);
  EXPECT_LE(lines(), before + 12);
}

TEST_F(RawServer, AFailedSendIsReportedAsAFailure) {
  // Lingering for zero seconds makes close send a reset instead of an orderly end.
  peer_.set_option(asio::socket_base::linger(true, 0));
  peer_.close();  // a reset: the client's sends fail from now on
  int32_t result = 0;
  // The first writes may still succeed, until the client's socket has seen the reset. 200 tries 5
  // ms apart allow about a second for that.
  for (int i = 0; i < 200 && result != -1; ++i) {
    result = LnqWrite(client_, "lost", 4);
    if (result != -1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(events_.Wait(LNQ_EVENT_DISCONNECT, 1).size(), 1u);
}

// A peer that reads nothing: once the buffers are full the socket is not writable, a blocked
// write fails when the peer goes, and nothing hangs.
TEST_F(RawServer, WriteReadinessFollowsThePeersReading) {
  EXPECT_EQ(LnqGetWriteAble(client_, 0, 100), 1);
  std::atomic<bool> blocked_write_failed{false};
  // 64 bits wide, as 100000 chunks of 65535 bytes would come to about 6.5 GB.
  std::atomic<int64_t> written{0};
  std::thread writer([&] {
    const std::string chunk(65535, 'w');
    for (int i = 0; i < 100000; ++i) {
      if (LnqWrite(client_, chunk.data(), 65535) != 65535) {
        blocked_write_failed = true;
        return;
      }
      written += 65535;
    }
  });
  // Wait until the writer stops making progress: the buffers are full. Once they are, it stays
  // blocked for good; the quiet spell is long enough that a writer merely kept off the processor
  // by a loaded machine is not taken for a blocked one.
  int64_t last = -1;
  int quiet = 0;
  // Twelve unchanged readings 20 ms apart stand for a blocked writer, about 240 ms without
  // progress. Starting last at -1 keeps the first reading from counting, and the loop gives up
  // after about 10 seconds.
  for (int i = 0; i < 500 && quiet < 12; ++i) {
    const int64_t now = written.load();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto start = std::chrono::steady_clock::now();
  // Asked while another thread is stuck in LnqWrite on the same handle, so it must not wait for
  // that write: the peer is closed only further down. The bound of 190 ms leaves some room for
  // timer rounding.
  EXPECT_EQ(LnqGetWriteAble(client_, 0, 200), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  peer_.set_option(asio::socket_base::linger(true, 0));
  peer_.close();
  // Returns only because the reset above ends the blocked LnqWrite.
  writer.join();
  EXPECT_TRUE(blocked_write_failed);
  EXPECT_EQ(events_.Wait(LNQ_EVENT_DISCONNECT, 1).size(), 1u);
}

TEST(RawClient, ServerSkipsBadInputAndReadsOn) {
  Recorder events;
  const uint16_t port = FreePort();
  const intptr_t server = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  ASSERT_NE(server, 0);
  events.Attach(server);
  asio::io_context context;
  tcp::socket raw(context);
  raw.connect({asio::ip::make_address("127.0.0.1"), port});
  // Junk and both frames go out in one write, so the server has to find the frame borders in a
  // continuous stream.
  asio::write(raw, asio::buffer("JUNKJUNK" + Frame("one") + Frame(std::string(65535, 's'))));
  auto got = events.Wait(LNQ_EVENT_DATA, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "one");
  EXPECT_EQ(got[1].data.size(), 65535u);
  const intptr_t peer = got[0].connection;
  EXPECT_EQ(LnqWriteTo(server, peer, std::string(65536, 'x').data(), 65536), -1);
  EXPECT_EQ(LnqWriteBufferEx(server, peer, "x", 1, true, 65536), -1);
  EXPECT_EQ(LnqWriteTo(server, peer, "fits", 4), 4);
  std::string wire(14, '\0');
  // The first 14 bytes, 10 of header and 4 of body, must be "fits", which shows that the two
  // refused writes sent nothing.
  asio::read(raw, asio::buffer(wire));
  EXPECT_EQ(wire, Frame("fits"));
  raw.close();
  EXPECT_EQ(events.Wait(LNQ_EVENT_DISCONNECT, 1).size(), 1u);
  LnqDestroy(server);
}

TEST(Exports, CreationRefusalsAndStaleHandles) {
  EXPECT_EQ(LnqInit(0), 0);
  EXPECT_EQ(LnqCreate(0, LNQ_KIND_CLIENT, 2), 0);
  EXPECT_EQ(LnqCreate(0, 2, LNQ_STREAM_TCP), 0);
  EXPECT_EQ(LnqCreate(0, -1, LNQ_STREAM_TCP), 0);
  // A port another socket holds: no server, nothing left behind.
  asio::io_context context;
  tcp::acceptor holder(context, {asio::ip::make_address("0.0.0.0"), 0}, false);
  EXPECT_EQ(LnqCreate(holder.local_endpoint().port(), LNQ_KIND_SERVER, LNQ_STREAM_TCP), 0);

  const intptr_t client = LnqCreate(12345, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  ASSERT_NE(client, 0);
  EXPECT_EQ(LnqGetStreamType(client), 0);
  EXPECT_EQ(LnqGetUserCount(client), 0);
  EXPECT_EQ(LnqWriteTo(client, 1, "x", 1), -1) << "not a server";
  EXPECT_EQ(LnqSetPoolSize(client, 3), 0);
  EXPECT_EQ(LnqGetWriteAble(client, 0, 10), 0) << "no connection";
  EXPECT_EQ(LnqIoctl(1, 2, 3), 0);
  EXPECT_EQ(LnqSetLiveTime(client, 5), 0);
  EXPECT_EQ(LnqDestroy(client), 0);
  EXPECT_EQ(LnqDestroy(0), 0);
  EXPECT_EQ(LnqDestroy(client), 0);
  // Three handles that name nothing: a destroyed one, zero and a made-up number. LnqClose and
  // LnqIsConnected answer 0 for them, the other calls here -1.
  for (intptr_t stale : {client, intptr_t{0}, intptr_t{987654321}}) {
    EXPECT_EQ(LnqWrite(stale, "x", 1), -1);
    EXPECT_EQ(LnqConnect(stale, "127.0.0.1", 1), -1);
    EXPECT_EQ(LnqClose(stale), 0);
    EXPECT_EQ(LnqIsConnected(stale), 0);
    EXPECT_EQ(LnqGetStreamType(stale), -1);
    EXPECT_EQ(LnqSetReadBack(stale, nullptr, 0), -1);
    EXPECT_EQ(LnqGetWriteAble(stale, 0, 0), -1);
  }
  EXPECT_EQ(LnqDeInit(), 0);
}

TEST(Exports, ConnectFailuresLeaveTheHandleUsable) {
  Recorder events;
  const intptr_t client = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  events.Attach(client);
  const uint16_t closed = FreePort();
  EXPECT_EQ(LnqConnect(client, "127.0.0.1", closed), -1);
  EXPECT_EQ(LnqConnect(client, "no-such-host.invalid", 80), -1);
  EXPECT_EQ(LnqConnect(client, nullptr, 80), -1);
  // The three failed attempts raise no event at all, and the same handle still connects further
  // down.
  EXPECT_TRUE(events.All().empty());
  const uint16_t port = FreePort();
  const intptr_t server = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  EXPECT_EQ(LnqConnect(server, "127.0.0.1", port), -1) << "not a client";
  // For port 5000 the call would pass 70536, whose low 16 bits are 5000 again.
  EXPECT_EQ(LnqConnect(client, "127.0.0.1", port + 0x10000), 0) << "the low 16 bits of Port";
  EXPECT_EQ(events.Of(LNQ_EVENT_CONNECTED).size(), 1u);
  LnqDestroy(client);
  LnqDestroy(server);
}

TEST(Udp, CompressedDatagramsBothWays) {
  Recorder server_events;
  Recorder client_events;
  const uint16_t port = FreePort();
  const intptr_t server = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_UDP_ZLIB);
  ASSERT_NE(server, 0);
  server_events.Attach(server);
  const intptr_t client = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_UDP_ZLIB);
  ASSERT_NE(client, 0);
  client_events.Attach(client);
  EXPECT_EQ(LnqGetStreamType(client), 1);
  EXPECT_EQ(LnqWrite(client, "x", 1), -1) << "no peer yet";
  EXPECT_EQ(LnqConnect(client, "127.0.0.1", port), 0);
  const std::string body(30000, 'u');
  // The result is the length before compression.
  EXPECT_EQ(LnqWrite(client, body.data(), static_cast<int32_t>(body.size())), 30000);
  EXPECT_EQ(LnqWrite(client, "", 0), 0);
  EXPECT_EQ(LnqWrite(client, std::string(65536, 'x').data(), 65536), -1);
  auto got = server_events.Wait(LNQ_EVENT_DATA, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, body);
  EXPECT_EQ(got[1].data, "");

  // Raw datagrams: garbage is dropped, a hand-made one with zlib data is taken.
  asio::io_context context;
  asio::ip::udp::socket raw(context, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const asio::ip::udp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
  // The header is fixed 0x0101, length 3 and check 0x0102, without the four-byte mark used on TCP.
  // It is correct, so the datagram is dropped because "junk" is not zlib data. The explicit size
  // 10 is needed, as the zero byte would otherwise end the string.
  raw.send_to(asio::buffer(std::string("\x01\x01\x03\x00\x02\x01junk", 10)), to);
  const std::string abc_zlib("x\x9cKLJ\x06\x00\x02M\x01'", 11);
  // The length in the header is that of the unpacked text, 3 for "abc", not the 11 bytes that
  // follow.
  raw.send_to(asio::buffer(std::string("\x01\x01\x03\x00\x02\x01", 6) + abc_zlib), to);
  got = server_events.Wait(LNQ_EVENT_DATA, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].data, "abc");

  // The sender of the raw datagram is answered through the record of its event.
  struct {
    // For a UDP server the connection argument points to such a record: 16 bytes of address text,
    // then the port in host byte order, 18 bytes without padding.
    char ip[16];
    uint16_t port;
  } __attribute__((packed)) record{};
  std::strcpy(record.ip, "127.0.0.1");
  record.port = raw.local_endpoint().port();
  EXPECT_EQ(LnqWriteTo(server, reinterpret_cast<intptr_t>(&record), "back", 4), 4);
  std::string datagram(64, '\0');
  const size_t n = raw.receive(asio::buffer(datagram));
  ASSERT_GT(n, 6u);
  // "back" has length 4, so the check is 0x0101 XOR 4 = 0x0105. The compressed bytes are left
  // uncompared, as they can vary with the compressor's settings.
  EXPECT_EQ(datagram.substr(0, 6), std::string("\x01\x01\x04\x00\x05\x01", 6));
  LnqDestroy(client);
  LnqDestroy(server);
}

}  // namespace
