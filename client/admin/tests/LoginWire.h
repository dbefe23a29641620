#pragma once
// What the login tests share: a credential in any form, in a line the client sent; a quick FTP
// worker's timings.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>

#include "client/admin/MailCore.h"

namespace corvel::test {

inline bool StartsWithUpper(const std::string& line, const char* prefix) {
  return line.size() >= std::strlen(prefix) && std::equal(prefix, prefix + std::strlen(prefix), line.begin(),
                                                          [](char a, char b) { return a == std::toupper(b); });
}

// The commands that carry it, the clear password, the base64 of the user name, the password and the
// PLAIN blob ("\0alarm\0S3cret", or "\0user\0password"): the tests' two logins.
inline bool CarriesCredential(const std::string& l) {
  static const char* const kForms[] = {"S3cret",   "YWxhcm0",  "UzNjcmV0",    "AGFsYXJtAFMzY3JldA",
                                       "password", "dXNlcg==", "cGFzc3dvcmQ", "AHVzZXIAcGFzc3dvcmQ"};
  if (StartsWithUpper(l, "AUTH ") && !StartsWithUpper(l, "AUTH TLS") && !StartsWithUpper(l, "AUTH SSL")) {
    // The mechanism alone carries none; a second word is an initial response.
    const size_t blank = l.find(' ', 5);
    if (blank != std::string::npos && l.find_first_not_of(' ', blank) != std::string::npos) return true;
  }
  if (StartsWithUpper(l, "USER") || StartsWithUpper(l, "PASS")) return true;
  return std::any_of(std::begin(kForms), std::end(kForms),
                     [&](const char* f) { return l.find(f) != std::string::npos; });
}

// An FTP worker that starts at once and waits little between its cycles, for tests.
inline TFTPThread::TTimings QuickFtpTimings(std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  TFTPThread::TTimings timings;
  timings.FirstWait = 0ms;
  timings.Interval = 50ms;
  timings.ConnectFailWait = 50ms;
  timings.BeforeQuit = 0ms;
  timings.Timeout = timeout;
  return timings;
}

}  // namespace corvel::test
