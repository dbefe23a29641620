#pragma once
// Launchers of the outside mail and file servers the tests run against: smtp-peer (aiosmtpd) and
// ftp-peer (pyftpdlib), Python programs in build/bin run by Debian's /usr/bin/python3.
//
// Each peer listens on 127.0.0.1 on the port asked for (0: a free one, which Start reports), runs
// as a PeerProcess (only standard input, output and error; it ends with the test) and writes what
// it received to files in its folder (messages, command log), read through the launcher.

#include <filesystem>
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

class SmtpPeer {
 public:
  struct Options {
    std::string user;  // empty: no AUTH; else AUTH is offered and required
    std::string password;
    bool plain_auth = false;          // offer AUTH also without TLS
    std::filesystem::path cert, key;  // set: STARTTLS is offered
    bool refuse_tls = false;          // STARTTLS is listed (cert and key not needed) and answered 454
    bool refuse_all = false;          // 550 to every MAIL FROM
    std::string refuse_word;          // 550 to a DATA that contains it
    int port = 0;
  };
  // bin_dir holds smtp-peer; folder gets spool/ (the messages) and smtp.log (the commands).
  SmtpPeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options);

  // A stopped peer starts again on the port it had (its messages and log are kept).
  bool Start(int timeout_ms = 20000);
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& error() const { return process_.error(); }
  // The saved messages, oldest first.
  std::vector<std::filesystem::path> Messages() const;
  // The command log's lines.
  std::vector<std::string> Log() const;

 private:
  std::filesystem::path bin_dir_, folder_;
  Options options_;
  int port_ = 0;
  PeerProcess process_;
};

class FtpPeer {
 public:
  struct Options {
    std::string user = "user";
    std::string password = "password";
    std::vector<std::string> read_only;  // folders under the root that take no uploads
    bool no_size = false;                // SIZE answered with 500
    std::filesystem::path cert, key;     // set: explicit FTPS is offered
    bool refuse_tls = false;             // AUTH TLS listed in FEAT and AUTH answered 534
    int port = 0;
  };
  // bin_dir holds ftp-peer; folder gets root/ (the server's "/") and ftp.log (the commands).
  FtpPeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options);

  bool Start(int timeout_ms = 20000);
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& error() const { return process_.error(); }
  const std::filesystem::path& root() const { return root_; }
  std::vector<std::string> Log() const;

 private:
  std::filesystem::path bin_dir_, folder_, root_;
  Options options_;
  int port_ = 0;
  PeerProcess process_;
};

}  // namespace corvel::testbed
