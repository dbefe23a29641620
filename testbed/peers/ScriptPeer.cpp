/*
 * Runs the Python test servers, each with a folder of its own for logs and other files, and makes
 * the certificates for those that speak TLS. Each Start turns its options into arguments and
 * passes them to ScriptPeerBase::Run, which adds interpreter, script and port and waits for the
 * ready line. What a peer did is read back from the files it writes in its folder, afresh at each
 * call.
 */
#include "testbed/peers/ScriptPeer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace corvel::testbed {

namespace {

// Debian's interpreter, which has the packages the peers need (a python3 earlier on PATH may not).
constexpr const char* kPython = "/usr/bin/python3";

// A file that does not exist yet gives an empty list, so a log can be asked for before the peer
// has written one.
std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The steps run in order through the shell and the first failure ends them; out is written only
// when all have succeeded. The folder path stands in single quotes, so it must not contain one.
bool MakeTestCertificates(const std::filesystem::path& folder, TestCertificates* out, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string d = folder.string();
  TestCertificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key", folder / "self.pem",
                     folder / "self.key"};
  // -nodes leaves the keys without a passphrase, so no step stops to ask for one.
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  const std::string san = " -addext subjectAltName=IP:127.0.0.1,DNS:localhost";
  // The CA comes first because its key signs the server's request. That certificate gets its
  // alternative names from ext.cnf at signing, while the self-signed one, which no CA vouches for,
  // gets them through -addext.
  const std::vector<std::string> steps = {
      "openssl req -x509" + key + " -subj '/CN=Corvel Test CA' -keyout '" + d + "/ca.key' -out '" + d + "/ca.pem'",
      "openssl req" + key + " -subj /CN=127.0.0.1 -keyout '" + d + "/server.key' -out '" + d + "/server.csr'",
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > '" + d + "/ext.cnf'",
      "openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
          "/ca.key' -CAcreateserial -extfile '" + d + "/ext.cnf' -out '" + d + "/server.pem'",
      "openssl req -x509" + key + san + " -subj /CN=127.0.0.1 -keyout '" + d + "/self.key' -out '" + d + "/self.pem'",
  };
  for (const std::string& step : steps) {
    if (std::system((step + " 2>/dev/null").c_str()) != 0) {
      if (error) *error = "failed: " + step;
      return false;
    }
  }
  *out = c;
  return true;
}

ScriptPeerBase::ScriptPeerBase(std::filesystem::path bin_dir, std::filesystem::path folder, int port)
    : bin_dir_(std::move(bin_dir)), folder_(std::move(folder)), port_(port) {
  std::filesystem::create_directories(folder_);
}

// The interpreter is a full path because PeerProcess spawns without searching PATH. The reported
// port is kept, so a peer started with port 0 comes back on the same port when it is started
// again.
bool ScriptPeerBase::Run(const std::string& program, std::vector<std::string> args, int timeout_ms) {
  std::vector<std::string> argv = {kPython, (bin_dir_ / program).string(), "--port", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!process_.Start(argv, timeout_ms)) return false;
  port_ = process_.port();
  return true;
}

// The base class is initialised before the members, so options.port is read before options is
// moved from.
SmtpPeer::SmtpPeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options)
    : ScriptPeerBase(std::move(bin_dir), std::move(folder), options.port), options_(std::move(options)) {
  std::filesystem::create_directories(folder_ / "spool");
}

bool SmtpPeer::Start(int timeout_ms) {
  std::vector<std::string> args = {
      "--spool", (folder_ / "spool").string(), "--log", (folder_ / "smtp.log").string(), "--host", options_.host};
  // An option left empty adds no argument at all; the password goes along only with a user.
  if (!options_.user.empty()) args.insert(args.end(), {"--user", options_.user, "--password", options_.password});
  if (options_.plain_auth) args.push_back("--plain-auth");
  if (!options_.cert.empty()) args.insert(args.end(), {"--tls", options_.cert.string(), options_.key.string()});
  if (!options_.tls_answer.empty()) args.insert(args.end(), {"--tls-answer", options_.tls_answer});
  if (options_.tls_break) args.push_back("--tls-break");
  if (options_.refuse_all) args.push_back("--refuse-all");
  if (!options_.refuse_word.empty()) args.insert(args.end(), {"--refuse-word", options_.refuse_word});
  return Run("smtp-peer", std::move(args), timeout_ms);
}

std::vector<std::filesystem::path> SmtpPeer::Messages() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "spool", ec))
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  // Directory iteration has no defined order; sorting by path makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> SmtpPeer::Log() const {
  return ReadLines(folder_ / "smtp.log");
}

// root_ is built from the base's folder_, since the parameter folder has already been moved from
// at that point.
FtpPeer::FtpPeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options)
    : ScriptPeerBase(std::move(bin_dir), std::move(folder), options.port),
      root_(folder_ / "root"),
      options_(std::move(options)) {
  std::filesystem::create_directories(root_);
}

bool FtpPeer::Start(int timeout_ms) {
  std::vector<std::string> args = {"--root",     root_.string(),    "--user", options_.user,
                                   "--password", options_.password, "--log",  (folder_ / "ftp.log").string(),
                                   "--host",     options_.host};
  if (options_.tls_unlisted) args.push_back("--tls-unlisted");
  // The option is repeated, once for each folder.
  for (const auto& folder : options_.read_only) args.insert(args.end(), {"--read-only", folder});
  if (options_.no_size) args.push_back("--no-size");
  if (!options_.tls_answer.empty()) args.insert(args.end(), {"--tls-answer", options_.tls_answer});
  if (options_.tls_break) args.push_back("--tls-break");
  if (!options_.cert.empty()) args.insert(args.end(), {"--tls", options_.cert.string(), options_.key.string()});
  return Run("ftp-peer", std::move(args), timeout_ms);
}

std::vector<std::string> FtpPeer::Log() const {
  return ReadLines(folder_ / "ftp.log");
}

DialoguePeer::DialoguePeer(std::filesystem::path bin_dir, std::filesystem::path folder, Options options)
    : ScriptPeerBase(std::move(bin_dir), std::move(folder), options.port), options_(std::move(options)) {}

bool DialoguePeer::Start(int timeout_ms) {
  std::vector<std::string> args = {"--protocol", options_.protocol, "--log", (folder_ / "dialogue.log").string(),
                                   "--hello",    options_.hello};
  if (!options_.greeting.empty()) args.insert(args.end(), {"--greeting", options_.greeting});
  // Each answer becomes one argument joined by an equals sign: the pair NOOP and drop gives
  // "NOOP=drop".
  for (const auto& [name, action] : options_.answers) args.insert(args.end(), {"--answer", name + "=" + action});
  return Run("dialogue-peer", std::move(args), timeout_ms);
}

std::vector<std::string> DialoguePeer::Log() const {
  return ReadLines(folder_ / "dialogue.log");
}

RelayPeer::RelayPeer(std::filesystem::path bin_dir, std::filesystem::path folder, std::string protocol)
    : ScriptPeerBase(std::move(bin_dir), std::move(folder), 0), protocol_(std::move(protocol)) {}

bool RelayPeer::Start(int timeout_ms) {
  // Rules set before the start are kept; otherwise default ones are written, so the file named on
  // the command line exists when the relay starts.
  if (!std::filesystem::exists(folder_ / "rules") && !SetRules({})) return false;
  return Run(
      "relay-peer",
      {"--protocol", protocol_, "--rules", (folder_ / "rules").string(), "--log", (folder_ / "relay.log").string()},
      timeout_ms);
}

// The rules are written to a second file and renamed over the real one in the same folder, so a
// reader finds either the old rules or the new ones whole, not a half-written file. This also
// allows a change while the relay runs.
bool RelayPeer::SetRules(const Rules& rules) {
  const auto part = folder_ / "rules.part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << "upstream " << rules.upstream << "\nseed " << rules.seed << "\n";
    for (const auto& [step, kind] : rules.kinds) out << step << " " << kind << "\n";
    for (const auto& step : rules.intercept) out << "intercept " << step << "\n";
    // Flushing here brings out a write error, such as a full disk, before the old rules are
    // replaced. The block around the stream closes the file before the rename.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, folder_ / "rules", ec);
  return !ec;
}

std::vector<std::string> RelayPeer::Log() const {
  return ReadLines(folder_ / "relay.log");
}

SocksPeer::SocksPeer(std::filesystem::path bin_dir, std::filesystem::path folder, std::map<int, int> routes)
    : ScriptPeerBase(std::move(bin_dir), std::move(folder), 0), routes_(std::move(routes)) {}

bool SocksPeer::Start(int timeout_ms) {
  std::vector<std::string> args = {"--log", (folder_ / "socks.log").string()};
  for (const auto& [port, to] : routes_)
    args.insert(args.end(), {"--route", std::to_string(port) + "=127.0.0.1:" + std::to_string(to)});
  return Run("socks-peer", std::move(args), timeout_ms);
}

std::vector<std::string> SocksPeer::Log() const {
  return ReadLines(folder_ / "socks.log");
}

}  // namespace corvel::testbed
