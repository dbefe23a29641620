/*
 * Runs the simulator's life cycle. Start loads and binds the devices and ports on the caller's
 * thread, queues the first accepts and then runs the io_context on one network thread, which owns
 * the device state from there on. Stop and Control post their work to that thread and wait for it,
 * while Log, DeviceEndpoint and SetLogSink share state with it under locks.
 */
#include "testbed/devsim/Simulator.h"

#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include "testbed/devsim/DeviceServer.h"
#include "testbed/devsim/DhPersonality.h"
#include "testbed/devsim/SimulatorImpl.h"
#include "testbed/devsim/XmPersonality.h"

namespace devsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Each step runs only while *ec is clear, so the first error is the one reported. The acceptor
// comes back non-null even on failure: callers must test *ec, not the pointer.
std::unique_ptr<tcp::acceptor> Listen(asio::io_context& ioc, const std::string& address, uint16_t port,
                                      boost::system::error_code* ec) {
  auto a = std::make_unique<tcp::acceptor>(ioc);
  const auto ip = asio::ip::make_address(address, *ec);
  if (*ec) return a;
  const tcp::endpoint ep(ip, port);
  a->open(ep.protocol(), *ec);
  if (!*ec) a->set_option(tcp::acceptor::reuse_address(true), *ec);
  if (!*ec) a->bind(ep, *ec);
  if (!*ec) a->listen(asio::socket_base::max_listen_connections, *ec);
  return a;
}

namespace {

// The device's clips and snapshot, read from their files.
bool LoadMedia(Device& d, std::string* why) {
  const auto& cfg = d.cfg;
  if (!cfg.main_stream.clip.empty() && !(d.main_clip = LoadClip(cfg.main_stream.clip, why))) return false;
  if (!cfg.sub_stream.clip.empty() && !(d.sub_clip = LoadClip(cfg.sub_stream.clip, why))) return false;
  // A separate copy, so replacing the download's bytes leaves the shared const clip that is
  // streamed untouched.
  if (d.main_clip) d.raw_main_clip = d.main_clip->bytes;
  if (!cfg.snapshot.empty()) {
    std::ifstream in(cfg.snapshot, std::ios::binary);
    if (!in) {
      *why = "open snapshot " + cfg.snapshot.string() + ": cannot read";
      return false;
    }
    d.jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return true;
}

// A Hik device's LAN-search identity: a MAC of its place in the list, and where it serves.
void SeedHikNet(Device& d, size_t number) {
  // The device's number fills the last two bytes, high byte first: number 258 is 0x0102 and gives
  // 44-19-b6-00-01-02.
  char mac[24];
  std::snprintf(mac, sizeof mac, "44-19-b6-00-%02x-%02x", static_cast<unsigned>(number >> 8) & 0xFF,
                static_cast<unsigned>(number) & 0xFF);
  d.hiknet.mac = mac;
  d.hiknet.ip = d.cfg.address;
  d.hiknet.port = d.bound_port;
  d.hiknet.nonce = static_cast<uint32_t>(std::random_device{}());
}

}  // namespace

bool Simulator::Impl::OpenDevices(std::string* why) {
  for (const auto& cfg : config.devices) {
    std::string failed;
    auto d = OpenDevice(cfg, &failed);
    if (!d) {
      *why = "device " + cfg.name + ": " + failed;
      return false;
    }
    // Joins the list only once it is fully open, so during OpenDevice devices.size() counts the
    // earlier devices.
    devices.push_back(std::move(d));
  }
  return true;
}

std::unique_ptr<Device> Simulator::Impl::OpenDevice(const DeviceConfig& cfg, std::string* why) {
  auto d = std::make_unique<Device>();
  d->cfg = cfg;
  d->channel_numbers = cfg.ChannelNumbers();
  d->is_xm = cfg.make == xm::kMake;
  d->is_dh = dh::IsDhShape(cfg.make);
  d->media = d->is_xm ? sdkmedia::Make::kXM : d->is_dh ? sdkmedia::Make::kDH : sdkmedia::Make::kHik;
  d->dh_nonce = static_cast<uint32_t>(std::random_device{}());
  if (!LoadMedia(*d, why)) return nullptr;
  // Checked before Serve, so a device with an outside address never gets a socket.
  if (!IsLoopbackAddress(cfg.address)) {
    *why = "address " + cfg.address + " is not loopback";
    return nullptr;
  }
  if (!Serve(*d, why)) return nullptr;
  return d;
}

// Starts the device's servers: an ONVIF device's own, else its web port (when it has one) and
// its wire listener, whose port the make's blocks then carry.
bool Simulator::Impl::Serve(Device& d, std::string* why) {
  const auto& cfg = d.cfg;
  // Keeps a raw pointer to the device. It stays valid when the unique_ptr moves into devices,
  // because the Device itself does not move.
  auto log = [this, raw = &d](const std::string& line) { Write(*raw, line); };
  if (cfg.make == "onvif") {
    d.onvif = std::make_unique<OnvifDevice>(cfg, log);
    if (!d.onvif->Start(why)) return false;
    d.bound_port = d.onvif->port();
    return true;
  }
  if (cfg.web.port >= 0) {
    d.web = std::make_unique<DeviceWeb>(cfg, log);
    if (!d.web->Start(why)) return false;
  }
  boost::system::error_code ec;
  d.acceptor = Listen(ioc, cfg.address, cfg.port, &ec);
  if (ec) {
    *why = "listen on " + cfg.address + ":" + std::to_string(cfg.port) + ": " + ec.message();
    return false;
  }
  // Read back from the socket, since a configured port of 0 lets the system choose. It must
  // precede the seeding below, which copies the port into the search identity and the blocks.
  d.bound_port = d.acceptor->local_endpoint().port();
  if (cfg.make == "hik") SeedHikNet(d, devices.size() + 1);
  SeedMake(d);
  return true;
}

bool Simulator::Impl::OpenPorts(std::string* why) {
  control = std::make_unique<ControlPort>(*this);
  if (!control->Open(config.control_address, config.control_port, why)) return false;
  // A negative search port turns the LAN search off and leaves search null, which SearchEndpoint
  // and Stop allow for.
  if (config.search_port < 0) return true;
  search = std::make_unique<SearchResponder>(*this);
  if (!search->Open(config.control_address, static_cast<uint16_t>(config.search_port), why)) return false;
  search->Start();
  return true;
}

Simulator::Simulator(SimConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start(std::string* error) {
  auto& im = *impl_;
  std::string why;
  if (!im.OpenDevices(&why) || !im.OpenPorts(&why)) {
    if (error) *error = why;
    im.devices.clear();
    im.control.reset();
    return false;
  }
  for (auto& d : im.devices)
    if (d->acceptor) im.Accept(*d);
  im.control->Start();
  // Without the guard run() would return, and the thread end, as soon as no operation was pending.
  im.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(im.ioc.get_executor());
  im.thread = std::thread([&im] { im.ioc.run(); });
  return true;
}

// Does nothing after a failed Start or an earlier Stop, as no thread is joinable then. Call it
// from another thread than the network thread, which cannot join itself.
void Simulator::Stop() {
  auto& im = *impl_;
  if (!im.thread.joinable()) return;
  // The sockets belong to the network thread, so they are closed there; stop() comes last and
  // makes run() return even with handlers still queued.
  asio::post(im.ioc, [&im] {
    boost::system::error_code ignored;
    for (auto& d : im.devices) {
      if (d->acceptor) d->acceptor->close(ignored);
      d->ForEachConn([](ServerConn& c) { c.Close(); });
    }
    im.control->Close();
    if (im.search) im.search->Close();
    im.work.reset();
    im.ioc.stop();
  });
  im.thread.join();
  for (auto& d : im.devices) {
    if (d->onvif) d->onvif->Stop();
    if (d->web) d->web->Stop();
  }
  // Every socket is closed: the cancelled operations finish and release their connections.
  im.ioc.restart();
  // poll() would return at once without the restart, as the context is still stopped. It runs the
  // ready handlers on this thread, the network thread having ended.
  im.ioc.poll();
}

std::optional<Simulator::Endpoint> Simulator::DeviceEndpoint(const std::string& device) const {
  for (auto& d : impl_->devices)
    if (d->cfg.name == device) {
      // Address and port are read under one lock, so a LAN-search modify cannot leave the caller
      // with the old one of the two and the new other.
      std::lock_guard<std::mutex> g(d->endpoint_lock);
      return Endpoint{d->cfg.address, d->bound_port};
    }
  return std::nullopt;
}

std::optional<Simulator::Endpoint> Simulator::WebEndpoint(const std::string& device) const {
  for (auto& d : impl_->devices)
    if (d->cfg.name == device && d->web) return Endpoint{d->cfg.address, d->web->port()};
  return std::nullopt;
}

Simulator::Endpoint Simulator::SearchEndpoint() const {
  return Endpoint{impl_->config.control_address, impl_->search ? impl_->search->port() : uint16_t{0}};
}

Simulator::Endpoint Simulator::ControlEndpoint() const {
  return Endpoint{impl_->config.control_address, impl_->control ? impl_->control->port() : uint16_t{0}};
}

std::string Simulator::Control(const std::string& line) {
  auto& im = *impl_;
  if (!im.thread.joinable()) return "error not running";
  std::promise<std::string> answer;
  auto result = answer.get_future();
  // The references to locals hold because this thread blocks in get() until the command has run.
  // On the network thread that wait would never end.
  asio::post(im.ioc, [&] { answer.set_value(RunControl(im, line)); });
  return result.get();
}

std::vector<std::string> Simulator::Log(const std::string& device) const {
  for (auto& d : impl_->devices)
    if (d->cfg.name == device) {
      // The copy is made under the lock, as the network thread may be appending. An unknown device
      // gives an empty list, just like one with no lines yet.
      std::lock_guard<std::mutex> g(d->log_lock);
      return d->log;
    }
  return {};
}

void Simulator::SetLogSink(LogSink sink) {
  // Write copies the sink under this lock and calls it after release, so the old sink may still
  // receive a line shortly after this returns.
  std::lock_guard<std::mutex> g(impl_->sink_lock);
  impl_->sink = std::move(sink);
}

}  // namespace devsim
