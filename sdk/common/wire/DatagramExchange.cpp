/*
 * Sends one datagram and waits for answers on a private io_context that runs on the caller's
 * thread. The handlers therefore use the locals by reference, and the call blocks until the
 * handler has enough, a receive fails or the wait is over.
 */
#include "sdk/common/wire/DatagramExchange.h"

#include <array>
#include <cstdlib>
#include <string>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

namespace devsim {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

bool EndpointOf(const char* variable, udp::endpoint* out) {
  const char* text = std::getenv(variable);
  if (!text) return false;
  const std::string s(text);
  const auto colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(s.substr(0, colon), ec);
  // atoi gives 0 for text that is no number, which the range check then refuses.
  const int port = std::atoi(s.c_str() + colon + 1);
  if (ec || port <= 0 || port > 65535) return false;
  *out = udp::endpoint(ip, static_cast<uint16_t>(port));
  return true;
}

}  // namespace

bool ExchangeDatagrams(const char* endpoint_variable, std::span<const uint8_t> request, std::chrono::milliseconds wait,
                       const std::function<bool(const uint8_t* data, size_t size)>& on_answer) {
  udp::endpoint target;
  if (!EndpointOf(endpoint_variable, &target)) return false;
  asio::io_context ioc;
  udp::socket socket(ioc);
  boost::system::error_code ec;
  socket.open(target.protocol(), ec);
  if (ec) return false;
  socket.send_to(asio::buffer(request.data(), request.size()), target, 0, ec);
  if (ec) return false;
  std::array<uint8_t, 2048> in{};
  udp::endpoint from;
  std::function<void()> receive = [&] {
    socket.async_receive_from(asio::buffer(in), from, [&](boost::system::error_code e, size_t n) {
      // Without a new receive the context has no work left, so run_for returns early.
      if (e) return;
      if (on_answer(in.data(), n)) {
        receive();
      } else {
        ioc.stop();
      }
    });
  };
  receive();
  ioc.run_for(wait);
  // True means the request went out, even when no answer came.
  return true;
}

}  // namespace devsim
