#pragma once
// One UDP request and its answers, for the stand-ins' LAN searches: the datagram goes to an
// endpoint named by an environment variable ("address:port", the simulator's responder in tests)
// and every answer that arrives in time is handed over, until the handler has seen enough.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace devsim {

// Sends `request` to the endpoint in the environment variable and calls on_answer (data, size)
// for each datagram that comes back within `wait`, until it returns false. False when the
// variable is unset or malformed or the datagram cannot be sent.
bool ExchangeDatagrams(const char* endpoint_variable, std::span<const uint8_t> request, std::chrono::milliseconds wait,
                       const std::function<bool(const uint8_t* data, size_t size)>& on_answer);

}  // namespace devsim
