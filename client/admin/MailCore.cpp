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

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/hex.h"
#include "compat/socketio.h"
#include "compat/socketwait.h"
#include "support/common/ComObjectAPI.h"

namespace {

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Printable(const std::string& line) {
  std::string out;
  for (char c : line.substr(0, 80)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// "NNN" and then a blank, a dash or nothing: how every reply's first line begins.
bool IsCoded(const std::string& line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// The line that ends a reply, framed exactly as libcurl frames it: raw is the line as it came, with
// its ending. "NNN " begins it; for SMTP also a line of five bytes in all ("NNN" and CR LF).
// Every other line belongs to a reply still going on, whatever a looser reading would make of it.
bool IsFinalReplyLine(bool ftp, const std::string& raw) {
  if (raw.size() < 4 || !IsDigit(raw[0]) || !IsDigit(raw[1]) || !IsDigit(raw[2])) return false;
  return raw[3] == ' ' || (!ftp && raw.size() == 5);
}

// Whether raw is one line ended by CR LF and nothing else: no other CR or LF in it. Before the
// connection is settled every other framing fails closed, as libcurl and a looser reader could
// split it differently.
bool EndsWithCrLf(const std::string& raw) {
  return raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0 && raw.find_first_of("\r\n") == raw.size() - 2;
}

// The line without its ending (every CR and LF at its end).
std::string LineText(const std::string& raw) {
  size_t n = raw.size();
  while (n > 0 && (raw[n - 1] == '\n' || raw[n - 1] == '\r')) --n;
  return raw.substr(0, n);
}

// How long the session waited for an answer that did not come, as the operator reads it.
std::string NoAnswer(std::chrono::steady_clock::duration waited) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  if (ms < 1000) return "no answer within " + std::to_string(ms) + " ms";
  return "no answer within " + std::to_string((ms + 500) / 1000) + " s";
}

std::string CommandName(const char* data, size_t size, bool ftp) {
  // The name only: the argument of most commands carries the login. FTP's AUTH keeps its
  // mechanism (TLS, SSL), which is no secret and tells the two requests apart.
  std::string name;
  int words = 0;
  for (size_t i = 0; i < size && name.size() < 16; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') break;
    if (c == ' ' && (++words > 1 || !ftp || name != "AUTH")) break;
    name += compat::AsciiToUpper(c);
  }
  return name;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort && abort->load() ? 1 : 0;
}

// One reply read straight off the control connection, exactly to its end: the bytes after it are
// libcurl's. For the FEAT of a file server, which libcurl does not send. False with *error: a
// close, bytes that are no reply, silence past the time-out, a line or reply without end.
bool ReadRawReply(curl_socket_t fd, std::chrono::milliseconds timeout, const std::atomic<bool>* abort,
                  std::vector<std::string>* lines, std::string* error) {
  constexpr size_t kMaxLine = 65536;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t total = 0;
  std::string line;
  while (true) {
    char chunk[4096];
    const long peeked = compat::PeekSocket(fd, chunk, sizeof chunk);
    if (peeked == 0 || peeked == -2) {
      *error = "the connection closed";
      return false;
    }
    if (peeked < 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        *error = NoAnswer(std::chrono::steady_clock::now() - (deadline - timeout));
        return false;
      }
      if (abort && abort->load()) {
        *error = "aborted";
        return false;
      }
      compat::WaitSocketReadable(fd, static_cast<int>(std::min<int64_t>(left.count(), 50)));
      continue;
    }
    const char* end = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(peeked)));
    const size_t take = end ? static_cast<size_t>(end - chunk) + 1 : static_cast<size_t>(peeked);
    if (!compat::TakeFromSocket(fd, chunk, take)) {
      *error = "the connection closed";
      return false;
    }
    line.append(chunk, take);
    total += take;
    if (!end) {
      if (line.size() > kMaxLine) {
        *error = "a reply line without end";
        return false;
      }
      continue;
    }
    const std::string text = LineText(line);
    if (lines->empty() && !IsCoded(text)) {
      *error = "not a reply: \"" + Printable(text) + "\"";
      return false;
    }
    if (!EndsWithCrLf(line)) {
      *error = "a reply line not ended by CR LF: \"" + Printable(text) + "\"";
      return false;
    }
    const bool final_line = IsFinalReplyLine(true, line);
    lines->push_back(text);
    line.clear();
    if (final_line && text.compare(0, 3, lines->front(), 0, 3) == 0) return true;
    if (total > 4 * kMaxLine || lines->size() > 1000) {
      *error = "a reply without end";
      return false;
    }
  }
}

// Whether a FEAT answer lists TLS: an AUTH line naming TLS or SSL among the lines between the
// first and the last (" AUTH TLS", " AUTH TLS;SSL").
bool FeatListsTls(const std::vector<std::string>& reply) {
  for (size_t i = 1; i + 1 < reply.size(); ++i) {
    std::string text = compat::AsciiUpper(Trim(reply[i]));
    if (text.rfind("AUTH ", 0) != 0) continue;
    for (char& c : text)
      if (c == ';' || c == ',') c = ' ';
    text += ' ';
    for (const char* mechanism : {" TLS ", " TLS-C ", " TLS-P ", " SSL "})
      if (text.find(mechanism) != std::string::npos) return true;
  }
  return false;
}

// What the session tells the judge below; kept from request to request.
struct DialogueSettings {
  bool ftp = false;
  bool credential = false;    // a user name goes with the session
  bool plain_allowed = true;  // the settings allow it without TLS
  bool helo_allowed = true;   // SMTP: an EHLO refusal may go on to HELO (the last name)
  std::chrono::milliseconds timeout{30000};
  const std::atomic<bool>* abort = nullptr;
  CURL* curl = nullptr;
  std::vector<curl_socket_t> sockets;  // every socket libcurl opened, to find the control connection's
};

// The dialogue before the login, judged on the connection that carries the credential, line by
// line as the server sends it: libcurl hands every server line to the header callback before it
// acts on it, and a short return there ends the transfer before the next command goes out. The
// session runs with TLS "when offered" (libcurl asks for it where the server lists it, and FTP
// always asks); this judge holds every server to what it said on this connection:
// - a server that lists TLS (STARTTLS in its EHLO, AUTH TLS in its FEAT) gets TLS or nothing: any
//   answer to the TLS request but its start ends the session;
// - the credential goes in plain only where this connection's server listed no TLS and the
//   settings allow it; for FTP also after a refusal of AUTH TLS (a server that does TLS without
//   listing it gets TLS);
// - what is unclear ends the session with its reason: another greeting than 220, an answer of the
//   wrong class, bytes that are no reply, a STARTTLS listed in a form libcurl would not ask for; a
//   FEAT refused (5xx) leaves the decision to AUTH TLS, whose plain refusal (500, 502, 504) alone
//   allows the plain login; an EHLO refused (5xx) lets the session try its next name, or HELO,
//   after which libcurl sends no login.
// Once TLS holds or the plain login is allowed, the connection is settled and nothing more is
// judged. Also what the error text needs: the last command's name and the server's lines (never
// a command's argument, which may carry the login).
struct Dialogue : DialogueSettings {
  // Seen on the connection.
  std::string command;             // the name of the last command sent ("" before the first)
  std::vector<std::string> reply;  // the lines of the reply being read
  size_t reply_bytes = 0;
  std::string last;           // the last reply line
  std::string negative;       // the last reply line with a 4xx or 5xx code
  bool greeted = false;       // this request read a greeting: a new connection, judged from its start
  bool settled = false;       // TLS started, or the plain login allowed: nothing more to judge
  bool listed = false;        // this connection's server listed TLS
  bool feat_refused = false;  // FTP: FEAT answered 5xx, AUTH TLS decides
  bool tls_asked = false;     // the TLS request (STARTTLS, AUTH TLS/SSL) went out
  std::string tls_answer;     // the server's answer that started TLS
  bool tls_held = false;      // a reply came after it: through TLS, its handshake done
  bool ehlo_refused = false;  // SMTP: EHLO answered 5xx
  bool sasl = false;          // SMTP: AUTH went out and its exchange goes on
  std::string stop;           // why the judge ended the transfer
  // The last thing on the wire (a command out, a line in, the transfer's start): what a silent
  // server was waited for since.
  std::chrono::steady_clock::time_point active = std::chrono::steady_clock::now();

  // For the next request on the same handle: what was seen goes, the settings stay.
  void Reset() {
    DialogueSettings settings = std::move(static_cast<DialogueSettings&>(*this));
    *this = Dialogue();
    static_cast<DialogueSettings&>(*this) = std::move(settings);
  }

  bool IsTlsRequest() const { return ftp ? command == "AUTH TLS" || command == "AUTH SSL" : command == "STARTTLS"; }
  std::string Step() const { return command.empty() ? "greeting" : command; }

  bool Stop(const std::string& why) {
    stop = why;
    return false;
  }

  bool PlainLogin() {
    if (credential && !plain_allowed)
      return Stop(std::string("the server lists no ") + (ftp ? "AUTH TLS" : "STARTTLS") +
                  " and plain logins are refused");
    return true;
  }

  // Whether TLS is up on the connection this transfer uses, as libcurl itself holds it: its TLS
  // session exists only once the handshake is done, and only on a connection that did one.
  bool TlsUp() const {
    curl_tlssessioninfo* info = nullptr;
    return curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
           info->backend != CURLSSLBACKEND_NONE && info->internals != nullptr;
  }

  // Whether a credential may leave on this connection only under TLS: its server listed TLS or
  // was asked for it and started it, the settings refuse plain logins, or the connection is one
  // this request did not see from its start.
  bool NeedsTls() const { return listed || (tls_asked && !ftp) || !tls_answer.empty() || !plain_allowed || !greeted; }

  // The gate every credential passes, whatever road the dialogue took and whatever the judge made
  // of it: the server's go-ahead for one (a 3xx to AUTH or to a step of its exchange, to USER or
  // PASS) goes on to libcurl only with TLS up where the connection needs it. SASL's initial
  // response is off, so the AUTH line itself carries none.
  bool Gate(const std::string& raw) {
    if (!IsFinalReplyLine(ftp, raw)) return true;
    const bool go_ahead = raw[0] == '3' && (ftp ? command == "USER" || command == "PASS" : sasl);
    if (!ftp && sasl && raw[0] != '3') sasl = false;  // the exchange ended
    if (!go_ahead || !NeedsTls() || TlsUp()) return true;
    return Stop(Step() + ": the server asked for the login without TLS (server: " + Trim(Printable(LineText(raw))) +
                "), " + (plain_allowed ? "where TLS was offered" : "and plain logins are refused") +
                "; nothing was sent in clear");
  }

  // A server line as it came, with its ending; false ends the transfer.
  bool Line(const std::string& raw) {
    const std::string line = LineText(raw);
    active = std::chrono::steady_clock::now();
    last = line;
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) negative = line;
    if (!tls_answer.empty() && !IsTlsRequest()) tls_held = true;
    if (!Gate(raw)) return false;
    // Under TLS libcurl asks for the files' connections to be protected too; a refusal would
    // have them go in clear.
    if (ftp && command == "PROT" && IsFinalReplyLine(true, raw) && line[0] != '2')
      return Stop("PROT: the server answered \"" + line + "\"; the files would go in clear");
    if (settled) return true;
    if (command.empty()) greeted = true;
    if (!greeted) {
      // The request's first line answers a command: a connection kept from an earlier request,
      // settled then.
      settled = true;
      return true;
    }
    if ((reply.empty() || !ftp) && !IsCoded(line)) return Stop(Step() + ": not a reply: \"" + Printable(line) + "\"");
    if (!EndsWithCrLf(raw)) return Stop(Step() + ": a reply line not ended by CR LF: \"" + Printable(line) + "\"");
    reply.push_back(line);
    reply_bytes += line.size();
    if (!IsFinalReplyLine(ftp, raw)) {
      if (reply.size() > 1000 || reply_bytes > 65536) return Stop(Step() + ": a reply without end");
      return true;
    }
    std::vector<std::string> lines;
    lines.swap(reply);
    reply_bytes = 0;
    if (command.empty()) return Greeting(lines.back());
    if (!ftp && command == "EHLO") return Ehlo(lines);
    if (IsTlsRequest()) return TlsAnswer(lines.back());
    // Anything else before the connection settled is a dialogue this judge does not know.
    return Stop(Step() + ": the session went on unjudged");
  }

  bool Greeting(const std::string& final_line) {
    if (final_line.compare(0, 3, "220") != 0) return Stop("greeting: the server answered \"" + final_line + "\"");
    return ftp ? Feat() : true;
  }

  // libcurl asks no FEAT: it goes out here, on the control connection between the greeting and
  // libcurl's AUTH TLS, and its answer is read off the socket before libcurl reads on.
  bool Feat() {
    const curl_socket_t fd = ControlSocket();
    if (fd == CURL_SOCKET_BAD) return Stop("FEAT: the control connection was not found");
    static const char kFeat[] = "FEAT\r\n";
    if (!compat::SendToSocket(fd, kFeat, sizeof kFeat - 1)) return Stop("FEAT: the connection closed");
    std::vector<std::string> lines;
    std::string error;
    if (!ReadRawReply(fd, timeout, abort, &lines, &error)) return Stop("FEAT: " + error);
    last = lines.back();
    const char kind = lines.back()[0];
    if (kind == '2') {
      listed = FeatListsTls(lines);
      return true;
    }
    if (kind == '5') {
      feat_refused = true;
      return true;
    }
    return Stop("FEAT: the server answered \"" + lines.back() + "\"");
  }

  // The socket libcurl connected for this session: the one whose two ends are the connection's.
  curl_socket_t ControlSocket() const {
    long local_port = -1, primary_port = -1;
    if (curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &local_port) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &primary_port) != CURLE_OK)
      return CURL_SOCKET_BAD;
    for (auto it = sockets.rbegin(); it != sockets.rend(); ++it) {
      if (compat::SocketLocalPort(*it) == local_port && compat::SocketPeerPort(*it) == primary_port) return *it;
    }
    return CURL_SOCKET_BAD;
  }

  bool Ehlo(const std::vector<std::string>& lines) {
    const std::string& final_line = lines.back();
    if (final_line[0] == '5') {
      ehlo_refused = true;
      if (credential && !helo_allowed) return Stop("EHLO: the server refused the name (server: " + final_line + ")");
      settled = true;  // libcurl goes on with HELO, after which it sends no login
      return true;
    }
    if (final_line[0] != '2') return Stop("EHLO: the server answered \"" + final_line + "\"");
    // libcurl asks for STARTTLS where a line reads exactly "250-STARTTLS..." or "250 STARTTLS...";
    // a listing it would not take (lower case, blanks) would get the login in plain: that ends here.
    for (const std::string& l : lines) {
      if (l.size() >= 12 && l.compare(4, 8, "STARTTLS") == 0) {
        listed = true;
        return true;  // libcurl sends STARTTLS next
      }
    }
    for (const std::string& l : lines) {
      const std::string text = l.size() > 4 ? compat::AsciiUpper(Trim(l.substr(4))) : std::string();
      if (text == "STARTTLS" || text.rfind("STARTTLS ", 0) == 0)
        return Stop("EHLO: STARTTLS listed as \"" + Printable(l) +
                    "\", which the session cannot ask for; nothing was sent in clear");
    }
    if (!PlainLogin()) return false;
    settled = true;
    return true;
  }

  bool TlsAnswer(const std::string& final_line) {
    const std::string code = final_line.substr(0, 3);
    // libcurl starts TLS on 234 to AUTH (and the old 334, whose handshake must then hold as well).
    if (ftp ? code == "234" || code == "334" : code == "220") {
      tls_answer = final_line;
      settled = true;
      return true;
    }
    if (listed)
      return Stop("the server offered TLS and then did not start it (server: " + final_line +
                  "); nothing was sent in clear");
    // FTP: AUTH TLS goes to every server; one that listed no TLS may refuse it. After a FEAT that
    // was refused only a plain refusal of the command tells there is no TLS.
    const bool refusal =
        feat_refused ? code == "500" || code == "502" || code == "504" : final_line[0] == '4' || final_line[0] == '5';
    if (!ftp || !refusal)
      return Stop(Step() + ": the server answered \"" + final_line +
                  "\"; whether it offers TLS is unclear, so nothing was sent in clear");
    if (!PlainLogin()) return false;
    if (command == "AUTH SSL") settled = true;  // libcurl's last request: the login follows
    return true;
  }
};

int OnTrace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* d = static_cast<Dialogue*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    const std::string name = CommandName(data, size, d->ftp);
    if (name == "CONNECT") return 0;  // an HTTP proxy's tunnel being asked for, before the server
    d->active = std::chrono::steady_clock::now();
    // The lines of a SASL exchange carry the login: the step keeps the name AUTH.
    if (d->sasl) return 0;
    d->command = name;
    if (d->IsTlsRequest()) d->tls_asked = true;
    if (!d->ftp && name == "AUTH") d->sasl = true;
  }
  return 0;
}

size_t OnServerLine(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Dialogue*>(user);
  const size_t n = size * count;
  return d->Line(std::string(data, n)) ? n : 0;
}

int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  // The newest few: the control connection's is among them when its greeting comes (a session's
  // file connections would otherwise pile up here).
  auto& sockets = static_cast<Dialogue*>(user)->sockets;
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  if (sockets.size() >= 8) sockets.erase(sockets.begin());
  sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

// The settings both protocols share: the judge of the dialogue, no signals, certificate checks,
// TLS when offered, the abort flag. A proxy the environment names is the route: an HTTP proxy as
// a tunnel, so the dialogue (and TLS) runs end to end with the server, never through a proxy's own
// client.
void CommonOptions(CURL* c, Dialogue* dialogue, char* error_buffer, const std::atomic<bool>* abort,
                   const std::string& ca_file) {
  dialogue->curl = c;
  dialogue->abort = abort;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // for the trace callback only; nothing is printed
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnTrace);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, dialogue);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnServerLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, dialogue);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, dialogue);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort);
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
}

// The addresses a host stands for, as libcurl's hosts-like list ("host:port:a,b"), tried in a
// random order like a pool's; false for an entry that is no address.
bool UseAddresses(CURL* c, const std::string& host, int port, const std::vector<std::string>& addresses, SlistPtr* list,
                  std::string* error) {
  if (addresses.empty()) return true;
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& a = addresses[i];
    bool v6 = false;
    if (!compat::ParseIPAddress(a, &v6)) {
      *error = "bad address \"" + Printable(a) + "\"";
      return false;
    }
    entry += (i ? "," : "") + (v6 ? "[" + a + "]" : a);
  }
  list->reset(curl_slist_append(nullptr, entry.c_str()));
  if (!*list) {
    *error = "out of memory";
    return false;
  }
  curl_easy_setopt(c, CURLOPT_RESOLVE, list->get());
  curl_easy_setopt(c, CURLOPT_DNS_SHUFFLE_ADDRESSES, 1L);
  return true;
}

std::string SessionError(CURLcode rc, const char* error_buffer, const Dialogue& d) {
  if (!d.stop.empty()) return d.stop;
  std::string text = curl_easy_strerror(rc);
  if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
  if (!d.tls_answer.empty() && !d.tls_held) return "the TLS handshake failed: " + text;
  if (!d.settled) {
    // Before the connection settled, the step and what happened there.
    curl_off_t connected = 0;
    curl_easy_getinfo(d.curl, CURLINFO_CONNECT_TIME_T, &connected);
    const bool greeting = d.command.empty();
    if (rc == CURLE_OPERATION_TIMEDOUT && (!greeting || connected > 0))
      return d.Step() + ": " + NoAnswer(std::chrono::steady_clock::now() - d.active);
    if ((rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR) && (!greeting || connected > 0)) {
      // A failed read is a close; libcurl giving up on its own ("Too large response headers")
      // says so in its own words.
      const bool closed = error_buffer[0] == '\0' || std::strncmp(error_buffer, "response reading failed", 23) == 0 ||
                          rc != CURLE_RECV_ERROR;
      return d.Step() + (closed ? ": the connection closed" : ": the session gave up: " + std::string(error_buffer));
    }
  }
  if (!d.negative.empty()) text += " (server: " + d.negative + ")";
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

// The name the client gives itself in EHLO, as libcurl would: the machine's, "localhost" when it
// has none or one that is no host name.
std::string LocalHostName() {
  const std::string name = compat::HostName();
  if (name.empty() || name[0] == '-') return "localhost";
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return "localhost";
  return name;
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

  const std::string mail_from = "<" + from[0] + ">";
  SlistPtr rcpt(nullptr, curl_slist_free_all);
  for (const auto* list : {&to, &cc}) {
    for (const std::string& a : *list) {
      curl_slist* next = curl_slist_append(rcpt.get(), ("<" + a + ">").c_str());
      if (!next) return fail("out of memory");
      rcpt.release();
      rcpt.reset(next);
    }
  }

  // One session per name the client gives itself in EHLO: the machine's name, then (when a login
  // is to go and the server refused that name) the address literal of the connection's own end.
  // After the last name a refusal goes on to HELO, which carries no login.
  InitCurl();
  const bool implicit_tls = Server.Port == 465;  // TLS from the first byte
  const bool credential = !Server.UserName.empty();
  std::string name = LocalHostName();
  for (int attempt = 0;; ++attempt) {
    CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("curl_easy_init failed");
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Dialogue dialogue;
    dialogue.credential = credential;
    dialogue.plain_allowed = !(credential && !Server.Password.empty() && Server.RefusePlainLogin);
    dialogue.helo_allowed = attempt > 0;
    dialogue.settled = implicit_tls;
    dialogue.timeout = Server.Timeout;
    CommonOptions(c, &dialogue, error_buffer, abort, Server.CAFile);
    char* escaped = curl_easy_escape(c, name.c_str(), static_cast<int>(name.size()));
    const std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + HostForUrl(Server.Host) + ":" +
                            std::to_string(Server.Port) + "/" + (escaped ? escaped : "");
    curl_free(escaped);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    SlistPtr addresses(nullptr, curl_slist_free_all);
    if (!UseAddresses(c, Server.Host, Server.Port, Server.Addresses, &addresses, &error)) return fail(error);
    const long timeout_ms = std::max<long>(1, static_cast<long>(Server.Timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(10000L, timeout_ms));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (timeout_ms + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);  // a server that stands still fails the send
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (timeout_ms + 999) / 1000);
    if (credential) {
      curl_easy_setopt(c, CURLOPT_USERNAME, Server.UserName.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, Server.Password.c_str());
    }
    // The AUTH line carries no login: the server's 334 comes first, and the gate sees it.
    curl_easy_setopt(c, CURLOPT_SASL_IR, 0L);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    UploadSource source{&message};
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    // libcurl ends well only after the server's 250 to the message's end, and fails when any
    // recipient is refused.
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) break;
    if (attempt == 0 && dialogue.ehlo_refused && !dialogue.stop.empty()) {
      char* ip = nullptr;
      if (curl_easy_getinfo(c, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip && *ip) {
        name = std::strchr(ip, ':') ? "[IPv6:" + std::string(ip) + "]" : "[" + std::string(ip) + "]";
        continue;
      }
    }
    return fail("send mail: " + SessionError(rc, error_buffer, dialogue));
  }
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
    : file_(File.empty() ? corvel::HomePath(corvel::THomeFile::FTPInfo) : std::move(File)) {}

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
  TSession(const TFTPServerInfo& server, const TTimings& timings, const std::atomic<bool>* abort)
      : multi_(curl_multi_init(), curl_multi_cleanup), curl_(curl_easy_init(), curl_easy_cleanup) {
    if (!curl_ || !multi_) return;
    CURL* c = curl_.get();
    base_ = "ftp://" + HostForUrl(server.Host) + ":" + std::to_string(server.Port) + "/";
    dialogue_.ftp = true;
    dialogue_.credential = !server.UserName.empty();
    dialogue_.plain_allowed = server.Password.empty() || !server.RefusePlainLogin;
    dialogue_.timeout = timings.Timeout;
    CommonOptions(c, &dialogue_, error_, abort, server.CAFile);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    if (!UseAddresses(c, server.Host, server.Port, server.Addresses, &addresses_, &setup_error_)) return;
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

  bool valid() const { return curl_ != nullptr && multi_ != nullptr && setup_error_.empty(); }
  const std::string& setup_error() const { return setup_error_; }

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
    // A request on the kept connection starts with a command; one on a new connection (the
    // first, or libcurl's after the old one closed) with a greeting, judged from there.
    dialogue_.Reset();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    curl_easy_setopt(c, CURLOPT_NOBODY, kind == Kind::kNoBody ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, kind == Kind::kUpload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadFile);
    curl_easy_setopt(c, CURLOPT_READDATA, file);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kind == Kind::kUpload ? size : -1));
    const CURLcode rc = Perform();
    if (rc == CURLE_OK) return true;
    *error = SessionError(rc, error_, dialogue_);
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
  Dialogue dialogue_;
  SlistPtr addresses_{nullptr, curl_slist_free_all};
  std::string setup_error_;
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
    // What the server lists on the session's own connection decides (see Dialogue): its login goes
    // in plain only where it listed no TLS there, and the first request ends before it otherwise.
    std::string error;
    TSession session(server, timings_, &abort_);
    if (!session.valid() || !session.Connect(&error)) {
      if (!session.setup_error().empty()) error = session.setup_error();
      Report("ftp connect fail: " + error);
      Wait(timings_.ConnectFailWait);
      return;
    }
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
