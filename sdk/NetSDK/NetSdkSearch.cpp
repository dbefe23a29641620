// LAN search, a network block sent over the net, and the registration listener.
//
// The search goes to the UDP endpoint named by NETSDK_SEARCH_ENDPOINT ("address:port"; the
// simulator's responder in tests): a probe "XMSR" is answered with one "XMSA" datagram per device
// (its 400-byte search record) and an end mark "XMSE". A network block goes out as "XMNS", u32
// block, i32 channel, the block, and is answered "XMNA", i32 result.
//
// The listener accepts one frame per dial-in (the simulator's Register message: str id, str text,
// str address, u16 port, str token), logs in to the device with that token and hands the login
// to the callback on the listener's thread.
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "compat/bytes.h"
#include "compat/export_guard.h"
#include "sdk/NetSDK/NetSDK.h"
#include "sdk/NetSDK/NetSdkReplies.h"
#include "sdk/common/wire/DatagramExchange.h"
#include "sdk/common/wire/DevsimWire.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kSearchEndpoint = "NETSDK_SEARCH_ENDPOINT";

// The listener: its own context and thread. lock guards the fields.
struct Listener {
  std::mutex lock;
  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;
  NetSdkRegCallback callback = nullptr;
  intptr_t user = 0;
};

Listener& TheListener() {
  static Listener listener;
  return listener;
}

void Accept(tcp::acceptor& acceptor);

void ReadRegistration(std::shared_ptr<tcp::socket> socket) {
  auto header = std::make_shared<std::array<uint8_t, devsim::kFrameHeaderSize>>();
  asio::async_read(*socket, asio::buffer(*header), [socket, header](boost::system::error_code ec, size_t) {
    uint32_t length = 0;
    if (ec || !netreply::ReadRegistrationHeader(header->data(), &length)) return;
    auto body = std::make_shared<std::vector<uint8_t>>(length);
    asio::async_read(*socket, asio::buffer(*body), [socket, body](boost::system::error_code e, size_t) {
      if (e) return;
      devsim::Registration reg;
      NETSDK_REG_RECORD record;
      const bool read = netreply::ReadRegistration(*body, &reg, &record);
      boost::system::error_code ignored;
      socket->close(ignored);
      if (!read) return;
      int error = 0;
      const LONG login =
          NetSdkLogin(reg.address.c_str(), reg.port, "#register", reg.token.c_str(), &record.info, &error, 0);
      if (login <= 0) return;
      NetSdkRegCallback cb = nullptr;
      intptr_t user = 0;
      {
        auto& l = TheListener();
        std::lock_guard g(l.lock);
        cb = l.callback;
        user = l.user;
      }
      if (!cb || !cb(login, reinterpret_cast<char*>(&record), 0, user)) NetSdkLogout(login);
    });
  });
}

void Accept(tcp::acceptor& acceptor) {
  auto socket = std::make_shared<tcp::socket>(acceptor.get_executor());
  acceptor.async_accept(*socket, [&acceptor, socket](boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) ReadRegistration(socket);
    Accept(acceptor);
  });
}

}  // namespace

NETSDK_API BOOL COMPAT_STDCALL NetSdkSearchDevice(char* szBuf, LONG nBufLen, int* pRetLength, LONG nSearchTime) {
  return compat::GuardExport<BOOL>(__func__, 0, [&]() -> BOOL {
    if (pRetLength) *pRetLength = 0;
    if (!szBuf || !pRetLength || nBufLen < 0) return 0;
    const size_t room = static_cast<size_t>(nBufLen) / sizeof(NETSDK_SEARCH_RECORD);
    size_t found = 0;
    const uint8_t probe[4] = {'X', 'M', 'S', 'R'};
    const bool sent =
        devsim::ExchangeDatagrams(kSearchEndpoint, probe, std::chrono::milliseconds(std::max<LONG>(nSearchTime, 10)),
                                  [&](const uint8_t* data, size_t n) {
                                    NETSDK_SEARCH_RECORD record;
                                    const auto answer = netreply::ReadSearchAnswer(data, n, &record);
                                    if (answer == netreply::SearchAnswer::kEnd) return false;
                                    if (answer == netreply::SearchAnswer::kRecord && found < room) {
                                      std::memcpy(szBuf + found * sizeof(NETSDK_SEARCH_RECORD), &record, sizeof record);
                                      ++found;
                                    }
                                    return true;
                                  });
    *pRetLength = static_cast<int>(found * sizeof(NETSDK_SEARCH_RECORD));
    return sent ? 1 : 0;
  });
}

NETSDK_API LONG COMPAT_STDCALL H264_DVR_SetConfigOverNet(DWORD dwCommand, LONG nChannelNO, const void* lpInBuffer,
                                                         DWORD dwInBufferSize, LONG waittime) {
  return compat::GuardExport<LONG>(__func__, NETSDK_REQ_ERR, [&]() -> LONG {
    if (dwCommand != 20 || dwInBufferSize != NETSDK_NETWORK_BLOCK_SIZE || !lpInBuffer) return NETSDK_PARAM_INVALID;
    std::vector<uint8_t> request = {'X', 'M', 'N', 'S', 0, 0, 0, 0, 0, 0, 0, 0};
    compat::StoreLE32(request.data() + 4, dwCommand);
    compat::StoreLE32(request.data() + 8, static_cast<uint32_t>(nChannelNO));
    const auto* bytes = static_cast<const uint8_t*>(lpInBuffer);
    request.insert(request.end(), bytes, bytes + dwInBufferSize);
    LONG result = NETSDK_TIMEOUT;
    const bool sent = devsim::ExchangeDatagrams(
        kSearchEndpoint, request, std::chrono::milliseconds(std::max<LONG>(waittime, 10)),
        [&](const uint8_t* data, size_t n) { return !netreply::ReadNetworkAnswer(data, n, &result); });
    return sent ? result : NETSDK_NET_ERR;
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkStartRegServer(WORD wPort, NetSdkRegCallback callback, intptr_t dwUser) {
  return compat::GuardExport<BOOL>(__func__, 0, [&]() -> BOOL {
    auto& l = TheListener();
    std::lock_guard g(l.lock);
    if (l.acceptor) return 0;
    auto ioc = std::make_unique<asio::io_context>();
    auto acceptor = std::make_unique<tcp::acceptor>(*ioc);
    boost::system::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), wPort);
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return 0;
    l.callback = callback;
    l.user = dwUser;
    Accept(*acceptor);
    l.thread = std::thread([io = ioc.get()] { io->run(); });
    l.ioc = std::move(ioc);
    l.acceptor = std::move(acceptor);
    return 1;
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkStopRegServer() {
  return compat::GuardExport<BOOL>(__func__, 0, [&]() -> BOOL {
    auto& l = TheListener();
    std::unique_ptr<asio::io_context> ioc;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread thread;
    {
      std::lock_guard g(l.lock);
      if (!l.acceptor) return 0;
      ioc = std::move(l.ioc);
      acceptor = std::move(l.acceptor);
      thread = std::move(l.thread);
      l.callback = nullptr;
    }
    // Stopped and joined outside the lock: a registration in progress takes it.
    asio::post(*ioc, [&acceptor, &ioc] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      ioc->stop();
    });
    thread.join();
    return 1;
  });
}
