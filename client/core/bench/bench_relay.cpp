// The relay client's stream path against a plain Boost.Asio socket, side by side in one run.
//   1. One stream: SendStream of 3896-byte blocks (one part, a 3948-byte frame body each) through
//      the stream's queue, its sender thread and Linquet to the relay test server, against a
//      plain socket writing the same bytes to a plain reader: each message exactly as the relay
//      stream puts it on the wire (Linquet's 10-byte header, the relay frame head, the part
//      header, the data), one write per message. MB/s of bodies delivered, and CPU seconds of
//      this process (the sending side only: both readers run in processes of their own) per GB.
//      The relay stream is also run into the plain reader, which isolates the sending side.
//   2. 64 streams of 4 Mbit/s each for 10 s: this process's CPU as a share of one core, with the
//      streams gathering their parts (the client's default) and writing each call at once,
//      beside 64 plain sockets written the same bytes, one gather write per stream and call.
// Goals: at least 70 % of the plain socket's MB/s, under 1.5 times its CPU per GB, 64 streams
// under 15 % of one core.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it
#include <vector>

#include <boost/asio.hpp>

#include "client/core/RSClient.h"
#include "compat/bytes.h"
#include "compat/paths.h"
#include "testbed/relaysrv/RelayServer.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace corvel::relay;

constexpr int kBlock = 3896;
constexpr int kBody = 3948;
constexpr int kMessage = 10 + kBody;     // on the wire: Linquet's header and the body
constexpr int64_t kBlocks = 128 * 1024;  // about 517 MB of bodies

// One message of the relay stream as it goes on the wire: Linquet's header (magic, 0x0101, the
// length and their XOR as little-endian words), then the frame the stream sends for a part of
// Part bytes of a block of Total bytes.
std::vector<uint8_t> StreamMessage(const std::vector<uint8_t>& part_data, int total) {
  const int part = static_cast<int>(part_data.size());
  const int body = static_cast<int>(kFrameHead + sizeof(TRelayStreamPart)) + part;
  std::vector<uint8_t> m(static_cast<size_t>(10 + body));
  const uint16_t length = static_cast<uint16_t>(body);
  compat::StoreBE32(m.data(), 0xAFBFFCFD);
  compat::StoreLE16(m.data() + 4, 0x0101);
  compat::StoreLE16(m.data() + 6, length);
  compat::StoreLE16(m.data() + 8, static_cast<uint16_t>(length ^ 0x0101));
  const size_t head = WriteRelayFrameHead(m.data() + 10, RS_STREAM_DATA,
                                          static_cast<uint16_t>(sizeof(TRelayStreamPart) + part), false, {});
  const TRelayStreamPart header =
      MakeStreamPart(0, 0, static_cast<uint32_t>(part), false, static_cast<uint32_t>(total));
  std::memcpy(m.data() + 10 + head, &header, sizeof header);
  std::memcpy(m.data() + 10 + head + sizeof header, part_data.data(), part_data.size());
  return m;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Figures {
  double mb_per_s = 0;
  double cpu_per_gb = 0;
};

// The plain reader, in a child process: accepts Count connections, reads each to the end in
// 64 KiB pieces on a thread of its own (as the relay test server serves each peer) and reports
// the byte count of all on a pipe.
class PlainReader {
 public:
  explicit PlainReader(int count = 1) {
    int ports[2];
    if (pipe(ports) != 0 || pipe(counts_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      asio::io_context io;
      tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
      const uint16_t port = acceptor.local_endpoint().port();
      if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
      std::atomic<int64_t> total{0};
      std::vector<std::thread> readers;
      for (int i = 0; i < count; ++i) {
        readers.emplace_back([&total, s = acceptor.accept()]() mutable {
          std::vector<char> buffer(65536);
          boost::system::error_code ec;
          for (;;) {
            const size_t n = s.read_some(asio::buffer(buffer), ec);
            if (ec) break;
            total += static_cast<int64_t>(n);
          }
        });
      }
      for (auto& r : readers) r.join();
      const int64_t sum = total;
      if (write(counts_[1], &sum, sizeof sum) != sizeof sum) _exit(1);
      _exit(0);
    }
    if (read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
  }
  ~PlainReader() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // The bytes read, once the writer closed its end.
  int64_t Total() {
    int64_t total = 0;
    if (read(counts_[0], &total, sizeof total) != sizeof total) total = 0;
    return total;
  }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int counts_[2] = {-1, -1};
  uint16_t port_ = 0;
};

Figures PlainSocket() {
  PlainReader reader;
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), reader.port()});
  const std::vector<uint8_t> message = StreamMessage(std::vector<uint8_t>(kBlock, 0x42), kBlock);
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  for (int64_t i = 0; i < kBlocks; ++i) asio::write(s, asio::buffer(message));
  s.shutdown(tcp::socket::shutdown_send);
  const int64_t total = reader.Total();
  const double elapsed = Seconds(Clock::now() - t0);
  const double cpu = CpuSeconds() - cpu0;
  if (total < kBlocks * kMessage) return {};
  const double bytes = static_cast<double>(kBlocks) * kBody;
  return {bytes / 1e6 / elapsed, cpu / (bytes / 1e9)};
}

// Feeds kBlocks blocks through SendStream, keeping between 0.5 and 1.5 MB queued, as a device
// thread that is not faster than the link; the CPU of the sending side (producer, queue, sender,
// Linquet).
double FeedOneStream(TRSClient& client, TRSStream* s, int64_t* dropped) {
  std::vector<uint8_t> block(kBlock, 0x42);
  const double cpu0 = CpuSeconds();
  for (int64_t i = 0; i < kBlocks; ++i) {
    // Above 1.5 MB queued, the producer waits for the queue to fall under 512 KB (a few sleeps of
    // 500 us, not a poll per block).
    if (s->Queue.Bytes() > 1536 * 1024)
      while (s->Queue.Bytes() > 512 * 1024) std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (!client.SendStream(s, block.data(), false, kBlock)) (*dropped)++;
  }
  while (s->Queue.Count() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  // The sender is done once it lets go of the send order; what the socket kept of a direct write
  // goes out here if the sender has not yet sent it.
  {
    std::lock_guard<std::mutex> order(s->SendOrder);
    s->Socket.Flush();
  }
  return CpuSeconds() - cpu0;
}

// The relay stream's path into the plain reader: the same reading side as the plain socket, so
// that what differs is the sending side alone (the same bytes as the plain socket's).
Figures RelayIntoPlainReader(int64_t* dropped) {
  PlainReader reader;
  TRSClient client;
  auto channel = client.AddChannel();
  TRSStream* s = channel->Streams[0].get();
  s->Socket.Host = "127.0.0.1";
  s->Socket.Port = reader.port();
  s->SetConnected(true);
  if (!s->Open) return {};
  const auto t0 = Clock::now();
  const double cpu = FeedOneStream(client, s, dropped);
  s->SetConnected(false);
  const int64_t total = reader.Total();
  const double elapsed = Seconds(Clock::now() - t0);
  const double bytes = static_cast<double>(kBlocks) * kBody;
  if (total < kBlocks * kMessage) return {};
  return {bytes / 1e6 / elapsed, cpu / (bytes / 1e9)};
}

// The relay test server as a program of its own.
class ServerProcess {
 public:
  ServerProcess() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const std::string program = (compat::ProgramDir() / "relaysrv").string();
      const std::string dir = "/tmp/bench-relay-" + std::to_string(getppid());
      execl(program.c_str(), program.c_str(), "--dir", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    std::sscanf(line.c_str(), "ready port=%hu control=%hu", &port_, &control_);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Control(const std::string& line) const {
    return relaysrv::ControlRequest("127.0.0.1", control_, line).value_or("error no answer");
  }
  int64_t Parts() const {
    int64_t total = 0;
    const std::string answer = Control("streams");
    for (size_t at = answer.find(" parts="); at != std::string::npos; at = answer.find(" parts=", at + 1))
      total += std::atoll(answer.c_str() + at + 7);
    return total;
  }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t control_ = 0;
};

// A logged-in client with Count cameras, every main stream opened by the server.
struct RelaySetup {
  explicit RelaySetup(const ServerProcess& server, int count, int gather_ms = TRSClient().GatherMs) {
    client.GatherMs = gather_ms;
    client.SetSettings({"127.0.0.1", server.port(), "bench", ""});
    for (int i = 0; i < count; ++i) client.AddChannel()->Host = "127.0.0.2";
    client.OnStreamRequest = [this](TRSClient*, bool open, TRSStream* s) {
      if (open) {
        s->ReaderAttached = true;
        opened++;
      }
      return true;
    };
    server.Control("files off");
    if (!client.Login()) return;
    for (int i = 0; i < count; ++i) server.Control("open " + std::to_string(i) + " 0");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (opened < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < count; ++i) streams.push_back(client.GetChannel(i)->Streams[0].get());
    ok = opened == count;
  }
  TRSClient client;
  std::atomic<int> opened{0};
  std::vector<TRSStream*> streams;
  bool ok = false;
};

bool WaitParts(const ServerProcess& server, int64_t parts, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (server.Parts() < parts) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Figures OneRelayStream(int64_t* dropped) {
  ServerProcess server;
  RelaySetup setup(server, 1);
  if (!setup.ok) return {};
  const auto t0 = Clock::now();
  const double cpu = FeedOneStream(setup.client, setup.streams[0], dropped);
  if (!WaitParts(server, kBlocks, std::chrono::seconds(120))) return {};
  const double elapsed = Seconds(Clock::now() - t0);
  const double bytes = static_cast<double>(kBlocks) * kBody;
  return {bytes / 1e6 / elapsed, cpu / (bytes / 1e9)};
}

constexpr int kStreams = 64;
constexpr int kCallBytes = 5000;  // every 10 ms: 4 Mbit/s
constexpr auto kManySeconds = std::chrono::seconds(10);

// Calls Feed every 10 ms for 10 s, as one device thread; this process's CPU as a share of one
// core, and the number of calls.
template <typename F>
double EveryTenMs(F feed, int64_t* ticks) {
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  auto next = t0;
  *ticks = 0;
  while (Clock::now() - t0 < kManySeconds) {
    feed();
    (*ticks)++;
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  const double elapsed = Seconds(Clock::now() - t0);
  return (CpuSeconds() - cpu0) / elapsed * 100.0;
}

// 64 streams, each fed 5000 bytes every 10 ms (4 Mbit/s) for 10 s by one device thread, gathering
// their parts for GatherMs.
double SixtyFourStreams(int gather_ms, int64_t* parts_expected, int64_t* parts_received) {
  ServerProcess server;
  RelaySetup setup(server, kStreams, gather_ms);
  if (!setup.ok) return -1;
  std::vector<uint8_t> block(kCallBytes, 0x42);
  int64_t ticks = 0;
  const double share = EveryTenMs(
      [&] {
        for (TRSStream* s : setup.streams) setup.client.SendStream(s, block.data(), false, kCallBytes);
      },
      &ticks);
  *parts_expected = ticks * kStreams * 2;
  WaitParts(server, *parts_expected, std::chrono::seconds(30));
  *parts_received = server.Parts();
  return share;
}

// The floor of the same load: 64 plain Boost.Asio sockets into a reader with a thread per
// connection, each call's two messages (the relay stream's exact bytes: parts of 3896 and 1104)
// in one gather write, from the same single thread.
double SixtyFourPlainSockets(bool* complete) {
  PlainReader reader(kStreams);
  asio::io_context io;
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < kStreams; ++i) {
    sockets.emplace_back(io);
    sockets.back().connect({asio::ip::make_address("127.0.0.1"), reader.port()});
  }
  const std::vector<uint8_t> first = StreamMessage(std::vector<uint8_t>(kBlock, 0x42), kCallBytes);
  const std::vector<uint8_t> second = StreamMessage(std::vector<uint8_t>(kCallBytes - kBlock, 0x42), kCallBytes);
  const std::array<asio::const_buffer, 2> call{asio::buffer(first), asio::buffer(second)};
  int64_t ticks = 0;
  const double share = EveryTenMs(
      [&] {
        for (tcp::socket& s : sockets) asio::write(s, call);
      },
      &ticks);
  for (tcp::socket& s : sockets) s.shutdown(tcp::socket::shutdown_send);
  *complete = reader.Total() == ticks * kStreams * static_cast<int64_t>(first.size() + second.size());
  return share;
}

}  // namespace

// Takes bench/run's Google Benchmark arguments: --benchmark_list_tests lists the names that match
// --benchmark_filter; a run runs only those.
int main(int argc, char** argv) {
  std::string filter;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_filter=", 0) == 0) filter = a.substr(19);
    if (a == "--benchmark_list_tests" || a == "--benchmark_list_tests=true") list = true;
  }
  const std::regex pattern(filter.empty() ? std::string(".") : filter);
  const bool one = std::regex_search("Relay/OneStream", pattern);
  const bool many = std::regex_search("Relay/SixtyFourStreams", pattern);
  if (list) {
    if (one) std::printf("Relay/OneStream\n");
    if (many) std::printf("Relay/SixtyFourStreams\n");
    return 0;
  }
  if (one) {
    const Figures plain = PlainSocket();
    int64_t dropped = 0;
    const Figures relay = OneRelayStream(&dropped);
    const Figures direct = RelayIntoPlainReader(&dropped);
    std::printf("Relay/OneStream: %lld bodies of %d bytes, one stream\n", static_cast<long long>(kBlocks), kBody);
    std::printf("%-28s %10s %14s\n", "", "MB/s", "CPU s per GB");
    std::printf("%-28s %10.1f %14.3f\n", "relay stream (SendStream)", relay.mb_per_s, relay.cpu_per_gb);
    std::printf("%-28s %10.1f %14.3f\n", "relay stream, plain reader", direct.mb_per_s, direct.cpu_per_gb);
    std::printf("%-28s %10.1f %14.3f\n", "plain Boost.Asio socket", plain.mb_per_s, plain.cpu_per_gb);
    if (plain.mb_per_s > 0 && plain.cpu_per_gb > 0) {
      std::printf("relay / plain: %.2f of the MB/s (goal >= 0.70), %.2f x the CPU per GB (goal < 1.50)\n",
                  relay.mb_per_s / plain.mb_per_s, relay.cpu_per_gb / plain.cpu_per_gb);
      std::printf("same reader:   %.2f of the MB/s, %.2f x the CPU per GB\n", direct.mb_per_s / plain.mb_per_s,
                  direct.cpu_per_gb / plain.cpu_per_gb);
    }
    std::printf("blocks dropped by the queue: %lld\n", static_cast<long long>(dropped));
  }
  if (many) {
    int64_t expected = 0;
    int64_t received = 0;
    const int gather = TRSClient().GatherMs;
    const double share = SixtyFourStreams(gather, &expected, &received);
    int64_t each_expected = 0;
    int64_t each_received = 0;
    const double each = SixtyFourStreams(0, &each_expected, &each_received);
    bool complete = false;
    const double plain = SixtyFourPlainSockets(&complete);
    std::printf("Relay/SixtyFourStreams: 64 streams of 4 Mbit/s for 10 s, %% of one core\n");
    std::printf("%-28s %8.1f   (goal < 15 %%); parts %lld of %lld received; gathered for %d ms\n",
                "relay streams (SendStream)", share, static_cast<long long>(received), static_cast<long long>(expected),
                gather);
    std::printf("%-28s %8.1f   parts %lld of %lld received\n", "relay, each call at once", each,
                static_cast<long long>(each_received), static_cast<long long>(each_expected));
    std::printf("%-28s %8.1f   %s\n", "plain Boost.Asio sockets", plain,
                complete ? "every byte read" : "bytes missing");
    if (plain > 0) std::printf("relay / plain: %.2f x the CPU\n", share / plain);
  }
  return 0;
}
