#include "client/admin/MailCore.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include "client/base/PureAPI.h"
#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/hex.h"
#include "compat/paths.h"
#include "support/common/ComObjectAPI.h"

namespace {

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the server answered, from libcurl's protocol trace. Only the server's lines are kept: of
// the client's side only the command's name is looked at, as its argument carries the login.
struct Replies {
  bool ftp = false;        // AUTH is FTP's TLS command; in SMTP it is the login
  std::string command;     // the name of the last command sent
  std::string last;        // the last reply line
  std::string negative;    // the last reply line with a 4xx or 5xx code
  bool tls_asked = false;  // the TLS command (STARTTLS, AUTH TLS) went out
  std::string tls_answer;  // the server's final answer to it
  bool tls_held = false;   // a reply came after that answer: through TLS, its handshake done
};

std::string CommandName(const char* data, size_t size) {
  std::string name;
  for (size_t i = 0; i < size && name.size() < 16; ++i) {
    const char c = data[i];
    if (c == ' ' || c == '\r' || c == '\n') break;
    name += compat::AsciiToUpper(c);
  }
  return name;
}

bool IsTlsCommand(const Replies& replies) {
  return replies.command == (replies.ftp ? "AUTH" : "STARTTLS");
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "NNN text" or "NNN": the line that ends a reply ("NNN-text" lines go before it).
bool IsFinalReplyLine(const std::string& line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == ' ');
}

int OnTrace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* replies = static_cast<Replies*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    replies->command = CommandName(data, size);
    if (IsTlsCommand(*replies)) replies->tls_asked = true;
  }
  if (type != CURLINFO_HEADER_IN) return 0;
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  replies->last = line;
  if (!line.empty() && (line[0] == '4' || line[0] == '5')) replies->negative = line;
  if (IsTlsCommand(*replies) && IsFinalReplyLine(line)) replies->tls_answer = line;
  if (!IsTlsCommand(*replies) && !replies->tls_answer.empty()) replies->tls_held = true;
  return 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort && abort->load() ? 1 : 0;
}

// The settings both protocols share: traces of the replies, no signals, certificate checks, the
// TLS mode, the abort flag.
void CommonOptions(CURL* c, Replies* replies, char* error_buffer, const std::atomic<bool>* abort, long tls_mode,
                   const std::string& ca_file) {
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // for the trace callback only; nothing is printed
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnTrace);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, replies);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort);
  curl_easy_setopt(c, CURLOPT_USE_SSL, tls_mode);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
}

std::string CurlError(CURLcode rc, const char* error_buffer, const Replies& replies) {
  // libcurl ends a session that must run under TLS when the TLS command gets any answer but the
  // start of TLS: before the login, so nothing went in clear.
  if (rc == CURLE_USE_SSL_FAILED && !replies.tls_answer.empty())
    return "the server offered TLS and then did not start it (server: " + replies.tls_answer +
           "); nothing was sent in clear";
  std::string text = curl_easy_strerror(rc);
  if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
  if (!replies.negative.empty()) text += " (server: " + replies.negative + ")";
  if (replies.tls_asked && replies.tls_answer.empty())
    text = std::string("no answer to ") + (replies.ftp ? "AUTH TLS" : "STARTTLS") + ": " + text;
  else if (replies.tls_asked && !replies.tls_held)
    text = "the TLS handshake failed: " + text;
  return text;
}

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A bare connection to the server on libcurl's own connect (the same name lookup and address as
// the session after it): CONNECT_ONLY on an http address sends nothing, and the lines go through
// curl_easy_send and curl_easy_recv. For the look at what a server lists before any session.
class LineConnection {
 public:
  LineConnection(std::chrono::milliseconds timeout, const std::atomic<bool>* abort)
      : timeout_(std::max<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(1))),
        abort_(abort),
        curl_(curl_easy_init(), curl_easy_cleanup),
        multi_(curl_multi_init(), curl_multi_cleanup) {}

  bool Open(const std::string& host, int port, std::string* error) {
    CURL* c = curl_.get();
    if (!c || !multi_) {
      *error = "curl_easy_init failed";
      return false;
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url = "http://" + HostForUrl(host) + ":" + std::to_string(port) + "/";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // straight to the server, whatever the environment says
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<int64_t>(10000, timeout_.count())));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort_);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK && curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &socket_) == CURLE_OK &&
        socket_ != CURL_SOCKET_BAD)
      return true;
    *error = std::string("connect: ") + curl_easy_strerror(rc) + (error_buffer[0] ? ": " : "") + error_buffer;
    return false;
  }

  bool Send(const std::string& line) {
    const std::string bytes = line + "\r\n";
    size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (at < bytes.size()) {
      size_t sent = 0;
      const CURLcode rc = curl_easy_send(curl_.get(), bytes.data() + at, bytes.size() - at, &sent);
      if (rc == CURLE_OK) {
        at += sent;
      } else if (rc != CURLE_AGAIN || !Wait(CURL_WAIT_POLLOUT, deadline)) {
        return false;
      }
    }
    return true;
  }

  // One whole reply ("NNN-..." lines, then "NNN ..."): its lines, the final one last. False with
  // *error naming the step: a close, bytes that are no reply, silence past the time-out.
  bool ReadReply(const std::string& step, std::vector<std::string>* lines, std::string* error) {
    lines->clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    size_t total = 0;
    while (true) {
      std::string line;
      const int got = ReadLine(deadline, &line);
      if (got <= 0) {
        *error = step + (got == 0 ? ": the connection closed"
                                  : ": no answer within " + std::to_string(timeout_.count()) + " ms");
        return false;
      }
      total += line.size();
      if (lines->empty()) {
        const bool coded = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!coded) {
          *error = step + ": not a reply: \"" + Printable(line) + "\"";
          return false;
        }
      }
      lines->push_back(line);
      if (IsFinalReplyLine(line) && line.compare(0, 3, lines->front(), 0, 3) == 0) return true;
      if (total > 65536 || lines->size() > 1000) {
        *error = step + ": a reply without end";
        return false;
      }
    }
  }

 private:
  static std::string Printable(const std::string& line) {
    std::string out;
    for (char c : line.substr(0, 80)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return out;
  }

  // 1 a line (without its line end), 0 the connection closed, -1 no line in time (or aborted).
  int ReadLine(std::chrono::steady_clock::time_point deadline, std::string* line) {
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return 1;
      }
      if (buffer_.size() > 65536) return -1;
      char chunk[4096];
      size_t got = 0;
      const CURLcode rc = curl_easy_recv(curl_.get(), chunk, sizeof chunk, &got);
      if (rc == CURLE_OK && got == 0) return 0;
      if (rc == CURLE_OK) {
        buffer_.append(chunk, got);
      } else if (rc != CURLE_AGAIN) {
        return 0;
      } else if (!Wait(CURL_WAIT_POLLIN, deadline)) {
        return -1;
      }
    }
  }

  // Until the socket is ready, in slices that let the abort flag end the wait; false at the
  // deadline or once aborted.
  bool Wait(short events, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (abort_ && abort_->load())) return false;
    curl_waitfd fd{socket_, events, 0};
    int ready = 0;
    return curl_multi_poll(multi_.get(), &fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)), &ready) ==
           CURLM_OK;
  }

  const std::chrono::milliseconds timeout_;
  const std::atomic<bool>* abort_;
  CurlPtr curl_;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  std::string buffer_;
};

// Whether a server lists TLS before any login, on a connection of its own that carries no
// credential: the greeting (220), then EHLO for a mail server (STARTTLS among its lines) or FEAT for
// a file server (an AUTH line naming TLS or SSL). A server that does not know the command (5xx)
// lists nothing, as old ones do. False with *error for any other answer, a close, bytes that are
// no reply or silence past the time-out: the send fails with that step.
bool ListsTls(bool ftp, const std::string& host, int port, std::chrono::milliseconds timeout,
              const std::atomic<bool>* abort, bool* listed, std::string* error) {
  *listed = false;
  LineConnection connection(timeout, abort);
  if (!connection.Open(host, port, error)) return false;
  std::vector<std::string> reply;
  if (!connection.ReadReply("greeting", &reply, error)) return false;
  if (reply.back().compare(0, 3, "220") != 0) {
    *error = "greeting: the server answered \"" + reply.back() + "\"";
    return false;
  }
  const std::string step = ftp ? "FEAT" : "EHLO";
  if (!connection.Send(ftp ? "FEAT" : "EHLO localhost")) {
    *error = step + ": the connection closed";
    return false;
  }
  if (!connection.ReadReply(step, &reply, error)) return false;
  const char kind = reply.back()[0];
  if (kind != '2' && kind != '5') {
    *error = step + ": the server answered \"" + reply.back() + "\"";
    return false;
  }
  for (size_t i = 0; kind == '2' && i < reply.size(); ++i) {
    // EHLO: "250-STARTTLS"; FEAT: " AUTH TLS", " AUTH TLS;SSL", lines between the first and last.
    std::string text = compat::AsciiUpper(Trim(reply[i].size() > 3 && !ftp ? reply[i].substr(4) : reply[i]));
    if (!ftp) {
      if (text == "STARTTLS" || text.rfind("STARTTLS ", 0) == 0) *listed = true;
      continue;
    }
    if (i == 0 || i + 1 == reply.size() || text.rfind("AUTH ", 0) != 0) continue;
    for (char& c : text)
      if (c == ';' || c == ',') c = ' ';
    text += ' ';
    for (const char* mechanism : {" TLS ", " TLS-C ", " TLS-P ", " SSL "})
      if (text.find(mechanism) != std::string::npos) *listed = true;
  }
  connection.Send("QUIT");  // and the connection closes; its answer does not matter
  return true;
}

// The addresses of a list: split at "," or ";" outside quotes and angle brackets; "Name <a@b>"
// gives a@b. False for an entry that cannot be an address (controls, blanks, brackets inside).
bool ParseAddresses(const std::string& list, std::vector<std::string>* out, std::string* error) {
  std::vector<std::string> items;
  std::string current;
  bool quoted = false, angled = false;
  for (char c : list) {
    if (c == '"' && !angled) quoted = !quoted;
    if (c == '<' && !quoted) angled = true;
    if (c == '>' && !quoted) angled = false;
    if ((c == ',' || c == ';') && !quoted && !angled) {
      items.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  items.push_back(current);
  for (const std::string& raw : items) {
    std::string item = Trim(raw);
    if (item.empty()) continue;
    if (HasControl(item)) {
      *error = "bad address \"" + item + "\"";
      return false;
    }
    const size_t open = item.rfind('<');
    if (open != std::string::npos) {
      const size_t close = item.find('>', open);
      if (close == std::string::npos) {
        *error = "bad address \"" + item + "\"";
        return false;
      }
      item = Trim(item.substr(open + 1, close - open - 1));
    }
    if (item.empty() || HasControl(item) || item.find_first_of(" \t<>\",;") != std::string::npos) {
      *error = "bad address \"" + item + "\"";
      return false;
    }
    out->push_back(item);
  }
  return true;
}

std::string Base64Lines(const std::string& bytes) {
  std::string text;
  corvel::EncodeBase64(bytes, text);
  std::string out;
  for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
  return out;
}

std::string EncodedWord(const std::string& text) {
  std::string b64;
  corvel::EncodeBase64(text, b64);
  return "=?UTF-8?B?" + b64 + "?=";
}

std::string HeaderText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return IsAscii(text) ? text : EncodedWord(text);
}

// RFC 5322 date of now in local time, whatever the locale.
std::string MailDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const long offset_min = local.tm_gmtoff / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday], local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset_min < 0 ? '-' : '+', std::labs(offset_min) / 60, std::labs(offset_min) % 60);
  return buf;
}

std::string RandomHex(int bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string raw;
  for (int i = 0; i < bytes; ++i) raw += static_cast<char>(rng() & 0xFF);
  return compat::HexEncode(raw.data(), raw.size());
}

std::string AttachmentType(const std::filesystem::path& file) {
  const std::string ext = compat::AsciiLower(file.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

// The name of an attachment as a quoted parameter: ASCII as it is (quotes and backslashes
// escaped), otherwise an encoded word, which mail readers take in a file name.
std::string FileNameParameter(const std::string& name) {
  if (!IsAscii(name)) return "\"" + EncodedWord(name) + "\"";
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<unsigned char>(c) < 0x20 ? '_' : c;
  }
  return out + "\"";
}

struct UploadSource {
  const std::string* bytes;
  size_t at = 0;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<UploadSource*>(user);
  const size_t n = std::min(size * count, src->bytes->size() - src->at);
  std::memcpy(buffer, src->bytes->data() + src->at, n);
  src->at += n;
  return n;
}

}  // namespace

int SendMail(const TMailServerInfo& Server, const std::vector<std::string>& Body, const std::string& FromAddress,
             const std::string& ToAddresses, const std::string& Subject, const std::string& ContentType,
             const std::string& CCAddresses, const std::vector<std::string>* Files, std::string* ErrorText,
             const std::atomic<bool>* abort) {
  std::string error;
  auto fail = [&](const std::string& text) {
    if (ErrorText) *ErrorText = text;
    return 2;
  };
  std::vector<std::string> from, to, cc;
  if (!ParseAddresses(FromAddress, &from, &error) || from.size() != 1)
    return fail(error.empty() ? "bad sender address \"" + FromAddress + "\"" : error);
  if (!ParseAddresses(ToAddresses, &to, &error) || !ParseAddresses(CCAddresses, &cc, &error)) return fail(error);
  if (to.empty() && cc.empty()) return fail("no recipient");
  if (Server.Host.empty() || HasControl(Server.Host)) return fail("no mail server");
  if (HasControl(ContentType)) return fail("bad content type");

  // The message, whole, before anything goes out: a file that cannot be read fails it here.
  std::string text;
  for (size_t i = 0; i < Body.size(); ++i) text += (i ? "\r\n" : "") + Body[i];
  const std::string boundary = "=_corvel_" + RandomHex(12);
  std::string message;
  message += "Date: " + MailDate() + "\r\n";
  message += "From: " + from[0] + "\r\n";
  message += "Reply-To: " + from[0] + "\r\n";
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + a;
    return out;
  };
  if (!to.empty()) message += "To: " + join(to) + "\r\n";
  if (!cc.empty()) message += "Cc: " + join(cc) + "\r\n";
  message += "Subject: " + HeaderText(Subject) + "\r\n";
  message += "Message-ID: <" + RandomHex(16) + "@corvel>\r\n";
  message += "X-Priority: 2 (High)\r\nImportance: high\r\n";
  message += "MIME-Version: 1.0\r\n";
  std::string type = ContentType.empty() ? "text/plain" : ContentType;
  if (type.find("charset") == std::string::npos) type += "; charset=utf-8";
  const std::string text_part =
      "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(text);
  const bool has_files = Files && !Files->empty();
  if (!has_files) {
    message += text_part;
  } else {
    message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    message += "--" + boundary + "\r\n" + text_part;
    for (const std::string& file : *Files) {
      std::string bytes;
      if (!compat::ReadWholeFile(file, &bytes)) return fail("cannot read attachment \"" + file + "\"");
      const std::string name = FileNameParameter(std::filesystem::path(file).filename().string());
      message += "--" + boundary + "\r\n";
      message += "Content-Type: " + AttachmentType(file) + "; name=" + name + "\r\n";
      message += "Content-Transfer-Encoding: base64\r\n";
      message += "Content-Disposition: attachment; filename=" + name + "\r\n\r\n";
      message += Base64Lines(bytes);
    }
    message += "--" + boundary + "--\r\n";
  }

  InitCurl();
  CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");
  CURL* c = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Replies replies;
  const bool has_password = !Server.UserName.empty() && !Server.Password.empty();
  // TLS from the first byte on port 465; elsewhere the server's EHLO decides: a server that lists
  // STARTTLS is held to it (any answer but 220, or a failed handshake, ends the session before the
  // login), and only one that lists none gets the session in plain.
  const bool implicit_tls = Server.Port == 465;
  long tls_mode = CURLUSESSL_ALL;
  if (!implicit_tls) {
    bool listed = false;
    if (!ListsTls(false, Server.Host, Server.Port, Server.Timeout, abort, &listed, &error))
      return fail("send mail: " + error);
    if (!listed && has_password && Server.RefusePlainLogin)
      return fail("send mail: the server lists no STARTTLS and plain logins are refused");
    if (!listed) tls_mode = CURLUSESSL_NONE;
  }
  CommonOptions(c, &replies, error_buffer, abort, tls_mode, Server.CAFile);
  const std::string scheme = implicit_tls ? "smtps://" : "smtp://";
  const std::string url = scheme + HostForUrl(Server.Host) + ":" + std::to_string(Server.Port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  const long timeout_ms = std::max<long>(1, static_cast<long>(Server.Timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(10000L, timeout_ms));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (timeout_ms + 999) / 1000);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);  // a server that stands still fails the send
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (timeout_ms + 999) / 1000);
  if (!Server.UserName.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, Server.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, Server.Password.c_str());
  }
  const std::string mail_from = "<" + from[0] + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  SlistPtr rcpt(nullptr, curl_slist_free_all);
  for (const auto* list : {&to, &cc}) {
    for (const std::string& a : *list) {
      curl_slist* next = curl_slist_append(rcpt.get(), ("<" + a + ">").c_str());
      if (!next) return fail("out of memory");
      rcpt.release();
      rcpt.reset(next);
    }
  }
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  UploadSource source{&message};
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  // libcurl ends well only after the server's 250 to the message's end, and fails when any
  // recipient is refused.
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return fail("send mail: " + CurlError(rc, error_buffer, replies));
  if (ErrorText) ErrorText->clear();
  return 0;
}

TMailServerInfo ReadMailServerSettings() {
  TMailServerInfo s;
  s.Host = corvel::ReadSettingString("MailAddr", "");
  s.Port = corvel::ReadSettingInt("MailPort", 25);
  s.UserName = corvel::ReadSettingString("MailUser", "");
  s.Password = corvel::ReadSettingString("MailPassword", "");
  s.AuthKind = 1;
  s.RefusePlainLogin = corvel::ReadSettingBool("MailRefusePlainLogin", false);
  return s;
}

TFTPServerInfo ReadFTPServerSettings() {
  TFTPServerInfo s;
  s.Host = corvel::ReadSettingString("FTPServer", "");
  s.Port = corvel::ReadSettingInt("FTPPort", 21);
  s.UserName = corvel::ReadSettingString("FTPUser", "");
  s.Password = corvel::ReadSettingString("FTPPassWord", "");
  s.RefusePlainLogin = corvel::ReadSettingBool("FTPRefusePlainLogin", false);
  return s;
}

// ---- TMailThread

TMailThread::TMailThread() {
  thread_ = std::thread([this] { Execute(); });
}

TMailThread::~TMailThread() {
  Quit();
  WaitFor();
}

void TMailThread::SetServer(const TMailServerInfo& Server, const std::string& SendAddr, const std::string& RecvAddrs,
                            const std::string& SendName) {
  std::lock_guard<std::mutex> hold(lock_);
  server_ = Server;
  send_addr_ = SendAddr;
  recv_addrs_ = RecvAddrs;
  send_name_ = SendName;
}

void TMailThread::SetRetry(const TRetry& Retry) {
  std::lock_guard<std::mutex> hold(lock_);
  retry_ = Retry;
}

void TMailThread::SetOnMailDropped(TDroppedEvent Event) {
  std::lock_guard<std::mutex> hold(lock_);
  on_dropped_ = std::move(Event);
}

bool TMailThread::AddMail(const std::string& Text, const std::vector<std::string>* Files) {
  bool quit = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit = quit_;
    if (!quit_ && queue_.size() < retry_.MaxQueue) {
      TMailData mail;
      mail.Text = Text;
      if (Files) mail.Files = *Files;
      mail.Id = next_id_++;
      queue_.push_back(std::move(mail));
      new_mail_ = true;
      wake_.notify_one();
      return true;
    }
  }
  DebugError(std::string(quit ? "mail worker ended" : "mail queue full") + ", mail dropped: " + Text);
  return false;
}

void TMailThread::Quit() {
  std::lock_guard<std::mutex> hold(lock_);
  quit_ = true;
  abort_ = true;
  wake_.notify_one();
}

void TMailThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

size_t TMailThread::QueueCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

std::chrono::milliseconds TMailThread::Delay(int Tries) const {
  auto delay = retry_.FirstDelay;
  for (int i = 1; i < Tries && delay < retry_.MaxDelay; ++i) delay *= 2;
  return std::min(delay, retry_.MaxDelay);
}

void TMailThread::Execute() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!quit_) {
    // Sleep until a new mail, the earliest retry, or the end.
    auto due = std::chrono::steady_clock::time_point::max();
    for (const TMailData& m : queue_) due = std::min(due, m.NextTry);
    if (!new_mail_) {
      if (due == std::chrono::steady_clock::time_point::max())
        wake_.wait(lock, [this] { return quit_ || new_mail_; });
      else
        wake_.wait_until(lock, due, [this] { return quit_ || new_mail_; });
    }
    if (quit_) break;
    new_mail_ = false;

    // Every mail that is due, in queue order; one that fails waits its back-off meanwhile.
    while (!quit_) {
      const auto now = std::chrono::steady_clock::now();
      auto it = std::find_if(queue_.begin(), queue_.end(), [now](const TMailData& m) { return m.NextTry <= now; });
      if (it == queue_.end()) break;
      const uint64_t id = it->Id;
      const std::string text = it->Text;
      const std::vector<std::string> files = it->Files;
      const TMailServerInfo server = server_;
      const std::string from = send_addr_, to = recv_addrs_;
      lock.unlock();
      std::vector<std::string> lines;
      size_t start = 0;
      while (true) {
        const size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      std::string error;
      const int rc = SendMail(server, lines, from, to, "Alarm Message", "", "", &files, &error, &abort_);
      TDroppedEvent dropped_event;
      bool dropped = false;
      int tries = 0;
      lock.lock();
      it = std::find_if(queue_.begin(), queue_.end(), [id](const TMailData& m) { return m.Id == id; });
      if (it != queue_.end()) {
        if (rc == 0) {
          queue_.erase(it);
        } else if (!quit_) {
          tries = ++it->Tries;
          if (tries >= retry_.MaxTries) {
            queue_.erase(it);
            dropped = true;
            dropped_event = on_dropped_;
          } else {
            it->NextTry = std::chrono::steady_clock::now() + Delay(tries);
          }
        }
      }
      if (rc != 0 && !quit_) {
        lock.unlock();
        if (dropped) {
          DebugError("mail dropped after " + std::to_string(tries) + " tries: " + error);
          if (dropped_event) dropped_event(text, error);
        } else {
          DebugError("mail failed (try " + std::to_string(tries) + "): " + error);
        }
        lock.lock();
      }
    }
  }
}

// ---- the FTP queue

namespace mailcore {

TFileInfo::TFileInfo(std::filesystem::path File)
    : file_(File.empty() ? compat::DataHome() / "FTPInfo.dat" : std::move(File)) {}

bool TFileInfo::Add(const std::string& LocalFile, const std::string& RemoteDir) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_.ValueExists("FILES", LocalFile) && file_.ReadSection("FILES").size() >= MaxEntries) {
    DebugError("FTP queue full, not queued: " + LocalFile);
    return false;
  }
  std::string error;
  if (!file_.WriteString("FILES", LocalFile, RemoteDir, &error)) {
    DebugError("FTP queue: " + error);
    return false;
  }
  return true;
}

bool TFileInfo::Remove(const std::string& LocalFile) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string error;
  if (!file_.DeleteKey("FILES", LocalFile, nullptr, &error)) {
    DebugError("FTP queue: " + error);
    return false;
  }
  return true;
}

bool TFileInfo::Remove(const std::vector<std::string>& LocalFiles) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string error;
  if (!file_.DeleteKeys("FILES", LocalFiles, &error)) {
    DebugError("FTP queue: " + error);
    return false;
  }
  return true;
}

compat::ProfileValues TFileInfo::List() const {
  std::lock_guard<std::mutex> hold(lock_);
  return file_.ReadSectionValues("FILES");
}

}  // namespace mailcore

// ---- TFTPThread

namespace {

size_t ReadFile(char* buffer, size_t size, size_t count, void* user) {
  return std::fread(buffer, 1, size * count, static_cast<FILE*>(user));
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// "\"-separated levels without empty ones; false for "." and "..".
bool SplitLevels(const std::string& dir, std::vector<std::string>* levels) {
  size_t start = 0;
  while (start <= dir.size()) {
    size_t end = dir.find('\\', start);
    if (end == std::string::npos) end = dir.size();
    const std::string level = dir.substr(start, end - start);
    if (level == "." || level == "..") return false;
    if (!level.empty()) levels->push_back(level);
    start = end + 1;
  }
  return true;
}

}  // namespace

// One control connection to the server for one cycle: libcurl keeps it open between the requests
// of one easy handle, and QUIT goes out when the handle is freed.
class TFTPThread::TSession {
 public:
  TSession(const TFTPServerInfo& server, const TTimings& timings, const std::atomic<bool>* abort, long tls_mode)
      : multi_(curl_multi_init(), curl_multi_cleanup), curl_(curl_easy_init(), curl_easy_cleanup) {
    if (!curl_ || !multi_) return;
    CURL* c = curl_.get();
    base_ = "ftp://" + HostForUrl(server.Host) + ":" + std::to_string(server.Port) + "/";
    replies_.ftp = true;
    CommonOptions(c, &replies_, error_, abort, tls_mode, server.CAFile);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(c, CURLOPT_USERNAME, server.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.Password.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);  // passive mode with PASV
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timings.Timeout.count()));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((timings.Timeout.count() + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timings.Timeout.count() + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
  }

  // Logs in and goes to "/".
  bool Connect(std::string* error) { return Request("%2F/", Kind::kNoBody, nullptr, 0, error); }

  // Goes into "/" + the levels, making each one that is missing (MKD, then CWD into it).
  bool MakeRemoteDir(const std::vector<std::string>& levels, std::string* error) {
    return Request(DirPath(levels), Kind::kNoBody, nullptr, 0, error);
  }

  // The size of the file in the folder: -2 when there is none or the server cannot say;
  // *unsupported tells the server has no SIZE.
  int64_t RemoteSize(const std::vector<std::string>& levels, const std::string& name, bool* unsupported) {
    *unsupported = false;
    std::string error;
    if (!Request(DirPath(levels) + Escape(name), Kind::kNoBody, nullptr, 0, &error)) return -2;
    curl_off_t length = -1;
    curl_easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) {
      *unsupported = true;
      return -2;
    }
    return length;
  }

  // STOR of the whole file; true once the server confirmed the whole of it.
  bool Upload(const std::vector<std::string>& levels, const std::string& name, const std::filesystem::path& local,
              int64_t size, std::string* error) {
    FILE* f = std::fopen(local.c_str(), "rb");
    if (!f) {
      *error = "cannot open " + local.string();
      return false;
    }
    const bool ok = Request(DirPath(levels) + Escape(name), Kind::kUpload, f, size, error);
    std::fclose(f);
    curl_off_t sent = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    if (ok && sent != size) {
      *error = "uploaded " + std::to_string(sent) + " of " + std::to_string(size) + " bytes";
      return false;
    }
    return ok;
  }

  bool valid() const { return curl_ != nullptr && multi_ != nullptr; }

 private:
  enum class Kind { kNoBody, kUpload };

  std::string Escape(const std::string& text) {
    char* e = curl_easy_escape(curl_.get(), text.c_str(), static_cast<int>(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
  }

  std::string DirPath(const std::vector<std::string>& levels) {
    std::string path = "%2F";  // from the root, not from the login folder
    for (const std::string& level : levels) path += "/" + Escape(level);
    return path + "/";
  }

  bool Request(const std::string& path, Kind kind, FILE* file, int64_t size, std::string* error) {
    CURL* c = curl_.get();
    const std::string url = base_ + path;
    error_[0] = '\0';
    replies_ = {};
    replies_.ftp = true;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    curl_easy_setopt(c, CURLOPT_NOBODY, kind == Kind::kNoBody ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, kind == Kind::kUpload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadFile);
    curl_easy_setopt(c, CURLOPT_READDATA, file);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kind == Kind::kUpload ? size : -1));
    const CURLcode rc = Perform();
    if (rc == CURLE_OK) return true;
    *error = CurlError(rc, error_, replies_);
    return false;
  }

  // The request on the session's multi handle, polled at least every millisecond: libcurl's own wait
  // misses the passive data connection's completion and would sit out its full poll time (up to
  // a second) before a STOR. The multi handle keeps the control connection between requests, and
  // sends QUIT as it is freed.
  CURLcode Perform() {
    CURLM* m = multi_.get();
    CURL* c = curl_.get();
    if (curl_multi_add_handle(m, c) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    bool done = false;
    int running = 1;
    while (!done) {
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
          rc = msg->data.result;
          done = true;
        }
      }
      if (!done && running == 0) break;
      if (!done) curl_multi_poll(m, nullptr, 0, 1, nullptr);
    }
    curl_multi_remove_handle(m, c);
    return rc;
  }

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
  CurlPtr curl_;
  std::string base_;
  Replies replies_;
  char error_[CURL_ERROR_SIZE] = {};
};

TFTPThread::TFTPThread(std::filesystem::path QueueFile) : TFTPThread(std::move(QueueFile), TTimings{}) {}

TFTPThread::TFTPThread(std::filesystem::path QueueFile, TTimings Timings)
    : queue_(std::move(QueueFile)), timings_(Timings) {
  thread_ = std::thread([this] { Execute(); });
}

TFTPThread::~TFTPThread() {
  Terminate();
  WaitFor();
  DebugLog("FTP Thread destroy.");
  DebugLog("FTP Thread end.");
}

void TFTPThread::SetServer(const std::string& Host, const std::string& UserName, const std::string& Password,
                           int Port) {
  TFTPServerInfo server;
  {
    std::lock_guard<std::mutex> hold(lock_);
    server = server_;
  }
  server.Host = Host;
  server.UserName = UserName;
  server.Password = Password;
  server.Port = Port;
  SetServer(server);
}

void TFTPThread::SetServer(const TFTPServerInfo& Server) {
  std::lock_guard<std::mutex> hold(lock_);
  server_ = Server;
}

bool TFTPThread::AddFile(const std::string& LocalFile, const std::string& RemoteDir, bool Add) {
  return Add ? queue_.Add(LocalFile, RemoteDir) : queue_.Remove(LocalFile);
}

void TFTPThread::Terminate() {
  std::lock_guard<std::mutex> hold(lock_);
  terminated_ = true;
  abort_ = true;
  wake_.notify_all();
}

void TFTPThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

std::string TFTPThread::LastError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_error_;
}

bool TFTPThread::Wait(std::chrono::milliseconds Time) {
  std::unique_lock<std::mutex> lock(lock_);
  return !wake_.wait_for(lock, Time, [this] { return terminated_; });
}

void TFTPThread::Report(const std::string& Text) {
  DebugLog(Text);
  std::lock_guard<std::mutex> hold(lock_);
  last_error_ = Text;
}

void TFTPThread::Execute() {
  if (!Wait(timings_.FirstWait)) return;
  while (!abort_) {
    Cycle();
    ++cycles_;
  }
}

void TFTPThread::Cycle() {
  TFTPServerInfo server;
  {
    std::lock_guard<std::mutex> hold(lock_);
    server = server_;
  }
  if (server.Host.empty() || server.UserName.empty()) {
    Wait(timings_.Interval);
    return;
  }
  InitCurl();
  {
    // The server's FEAT decides: one that lists AUTH TLS is held to it (any answer but 234, or a
    // failed handshake, ends the session before USER), and only one that lists none gets the plain
    // login.
    auto connect_failed = [this](const std::string& why) {
      Report("ftp connect fail: " + why);
      Wait(timings_.ConnectFailWait);
    };
    bool listed = false;
    std::string error;
    if (!ListsTls(true, server.Host, server.Port, timings_.Timeout, &abort_, &listed, &error))
      return connect_failed(error);
    if (!listed && !server.Password.empty() && server.RefusePlainLogin)
      return connect_failed("the server lists no AUTH TLS and plain logins are refused");
    TSession session(server, timings_, &abort_, listed ? CURLUSESSL_ALL : CURLUSESSL_NONE);
    if (!session.valid() || !session.Connect(&error)) return connect_failed(error);
    UploadQueue(session);
    Wait(timings_.BeforeQuit);
  }  // QUIT goes out and the connection closes as the session is freed
  Wait(timings_.Interval);
}

void TFTPThread::UploadQueue(TSession& session) {
  std::string error;
  bool failed = false;
  // Entries done are taken out of the file in batches: one rewrite for many files. An upload whose
  // entry a crash kept is found on the server at the next start and dropped without a new upload.
  std::vector<std::string> done;
  auto flushed = std::chrono::steady_clock::now();
  auto take_out = [&](const std::string& local, bool now) {
    if (!local.empty()) done.push_back(local);
    const auto t = std::chrono::steady_clock::now();
    if (done.empty() || (!now && done.size() < 50 && t - flushed < std::chrono::milliseconds(500))) return;
    queue_.Remove(done);
    done.clear();
    flushed = t;
  };
  for (const auto& [local, remote] : queue_.List()) {
    std::error_code ec;
    const std::filesystem::path path(local);
    if (!std::filesystem::is_regular_file(path, ec)) {
      take_out(local, false);
      continue;
    }
    if (abort_) break;
    std::vector<std::string> levels;
    if (!SplitLevels(remote, &levels)) {
      Report("enter dir \"" + remote + "\" fail.");
      failed = true;
      continue;
    }
    if (!session.MakeRemoteDir(levels, &error)) {
      Report("enter dir \"" + remote + "\" fail: " + error);
      failed = true;
      continue;
    }
    std::string current = "/";
    for (size_t i = 0; i < levels.size(); ++i) current += (i ? "/" : "") + levels[i];
    DebugLog("ftp curr: " + current);
    const std::string name = path.filename().string();
    const int64_t local_size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) continue;
    bool no_size = false;
    int64_t remote_size = session.RemoteSize(levels, name, &no_size);
    if (remote_size == -2) DebugLog("ftp getfile size: -2");
    if (remote_size > 0 && remote_size >= local_size) {
      take_out(local, false);
      DebugLog("file exsit " + name + " size: " + std::to_string(remote_size));
      continue;
    }
    if (abort_) break;
    if (!session.Upload(levels, name, path, local_size, &error)) {
      Report("put file " + name + " fail: " + error);
      failed = true;
      continue;
    }
    remote_size = session.RemoteSize(levels, name, &no_size);
    if (remote_size == -2) DebugLog("ftp file size: -2");
    // A server without SIZE cannot confirm it: the completed STOR of every byte counts instead.
    // After a whole upload an empty file counts as there too.
    if ((remote_size >= 0 && remote_size >= local_size) || (remote_size == -2 && no_size)) {
      take_out(local, false);
      DebugLog("put file ok " + name + " size: " + std::to_string(no_size ? local_size : remote_size));
    }
  }
  take_out({}, true);
  if (!failed) {
    std::lock_guard<std::mutex> hold(lock_);
    last_error_.clear();
  }
}
