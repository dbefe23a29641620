#pragma once
// Launchers of the outside mail and file servers the tests run against: smtp-peer (aiosmtpd) and
// ftp-peer (pyftpdlib), Python programs in build/bin run by Debian's /usr/bin/python3.
//
// Each peer listens on 127.0.0.1 on the port asked for (0: a free one, which Start reports), runs
// as a PeerProcess (only standard input, output and error; it ends with the test) and writes what
// it received to files in its folder (messages, command log), read through the launcher.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testbed/peers/PeerProcess.h"

namespace corvel::testbed {

// Certificates made by the openssl program for one test: a CA, a server certificate it signed for
// 127.0.0.1 and localhost, and a self-signed server certificate no CA vouches for.
struct TestCertificates {
  std::filesystem::path ca;                   // the CA certificate (PEM), for the client's trust
  std::filesystem::path cert, key;            // the server's, signed by the CA
  std::filesystem::path self_cert, self_key;  // self-signed
};
// Makes them in folder; false (and *error) when openssl fails.
bool MakeTestCertificates(const std::filesystem::path& folder, TestCertificates* out, std::string* error);

// What the launchers share: the folder of the programs and the peer's own, its port and process.
class ScriptPeerBase {
 public:
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& error() const { return process_.error(); }

 protected:
  ScriptPeerBase(std::filesystem::path bin_dir, std::filesystem::path folder, int port);
  // Runs bin_dir's program under Debian's Python with the arguments on port(), which then holds the
  // port it reported.
  bool Run(const std::string& program, std::vector<std::string> args, int timeout_ms);

  std::filesystem::path bin_dir_, folder_;
  int port_ = 0;
  PeerProcess process_;
};

class SmtpPeer : public ScriptPeerBase {
 public:
  struct Options {
    std::string user;  // empty: no AUTH; else AUTH is offered and required
    std::string password;
    bool plain_auth = false;          // offer AUTH also without TLS
    std::filesystem::path cert, key;  // set: STARTTLS is offered
    // Set: STARTTLS is listed (cert and key not needed) and answered with this line ("454 ...",
    // "250 ok"), the session going on in plain.
    std::string tls_answer;
    bool tls_break = false;   // STARTTLS listed, answered 220, and a close as the handshake begins
    bool refuse_all = false;  // 550 to every MAIL FROM
    std::string refuse_word;  // 550 to a DATA that contains it
    int port = 0;
    std::string host = "127.0.0.1";  // a loopback address to listen on
  };
  // bin_dir holds smtp-peer; folder gets spool/ (the messages) and smtp.log (the commands).
  SmtpPeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options);

  // A stopped peer starts again on the port it had (its messages and log are kept).
  bool Start(int timeout_ms = 20000);
  // The saved messages, oldest first.
  std::vector<std::filesystem::path> Messages() const;
  // The command log's lines.
  std::vector<std::string> Log() const;

 private:
  Options options_;
};

class FtpPeer : public ScriptPeerBase {
 public:
  struct Options {
    std::string user = "user";
    std::string password = "password";
    std::vector<std::string> read_only;  // folders under the root that take no uploads
    bool no_size = false;                // SIZE answered with 500
    std::filesystem::path cert, key;     // set: explicit FTPS is offered
    // Set: AUTH TLS is listed in FEAT and AUTH answered with this line ("534 ...", "200 ok"), the
    // session going on in plain.
    std::string tls_answer;
    bool tls_break = false;     // AUTH TLS listed, answered 234, and a close as the handshake begins
    bool tls_unlisted = false;  // with cert: FTPS works, but FEAT does not list AUTH TLS
    int port = 0;
    std::string host = "127.0.0.1";  // a loopback address to listen on
  };
  // bin_dir holds ftp-peer; folder gets root/ (the server's "/") and ftp.log (the commands).
  FtpPeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options);

  bool Start(int timeout_ms = 20000);
  const std::filesystem::path& root() const { return root_; }
  std::vector<std::string> Log() const;

 private:
  std::filesystem::path root_;
  Options options_;
};

// dialogue-peer: a mail or file server scripted line by line, for the dialogue before a login: the
// greeting and, per command name (or whole command line), a reply or one of the actions below, for
// every connection or for some only; what the script leaves out gets a willing server's answer (STARTTLS 220, AUTH TLS
// 234, the login accepted, a mail taken). It records every line the client sent, verbatim.
class DialoguePeer : public ScriptPeerBase {
 public:
  static constexpr const char* kClose = "<close>";
  static constexpr const char* kSilence = "<silence>";  // nothing more is answered
  static constexpr const char* kGarbage = "<garbage>";  // a line that is no reply
  static constexpr const char* kEndless = "<endless>";  // a line that never ends, then silence
  struct Options {
    std::string protocol;  // "smtp" or "ftp"
    std::string greeting;  // empty: the willing server's
    // Command name or whole line (upper case), with an optional scope in front ("2:" the second
    // connection only, "2+:" the second and later ones) -> a reply ("\n" between its lines) or an
    // action. The most specific wins: scoped over unscoped, the whole line over the name.
    std::map<std::string, std::string> answers;
    std::string hello = kClose;  // what the client's TLS handshake gets
    int port = 0;                // 0: a free one
  };
  DialoguePeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options);

  bool Start(int timeout_ms = 20000);
  // Every line the client sent, in order; "<connect>" as a connection opened, "<tls hello>" for a
  // TLS handshake's first record, "<message>" for a mail's text.
  std::vector<std::string> Log() const;

 private:
  Options options_;
};

// relay-peer: a man in the middle on loopback between the client and a real server (SmtpPeer,
// FtpPeer), changing the server's answers at the steps its rules name (see the program for the
// steps and kinds of change). The rules are read as each connection opens, so one relay serves run
// after run. Its log holds the client's lines as they came, until TLS.
class RelayPeer : public ScriptPeerBase {
 public:
  struct Rules {
    int upstream = 0;                          // the server's port on 127.0.0.1
    unsigned seed = 0;                         // for the "split" kind
    std::map<std::string, std::string> kinds;  // step -> kind
    std::vector<std::string> intercept;        // TLS requests the relay refuses itself
  };
  RelayPeer(std::filesystem::path bin_dir, std::filesystem::path folder, std::string protocol);
  bool Start(int timeout_ms = 20000);
  // For the connections opened from now on; false when the file cannot be written.
  bool SetRules(const Rules& rules);
  // "<connect N>" as connection N opened, the client's lines, "<tls>", "<message>", "<applied STEP
  // KIND>".
  std::vector<std::string> Log() const;

 private:
  std::string protocol_;
};

// socks-peer: a SOCKS5 proxy (no authentication, CONNECT only) with routes of its own: a request
// for a port it has a route for goes to the route's port on 127.0.0.1 instead, whatever host was
// asked for; others go where they were asked. Its log has a line per request, "CONNECT <host>:<port>
// -> <address>:<port>" (or "-> refused").
class SocksPeer : public ScriptPeerBase {
 public:
  SocksPeer(std::filesystem::path bin_dir, std::filesystem::path folder, std::map<int, int> routes);
  bool Start(int timeout_ms = 20000);
  std::vector<std::string> Log() const;

 private:
  std::map<int, int> routes_;
};

}  // namespace corvel::testbed
