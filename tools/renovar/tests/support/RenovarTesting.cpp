/*
 * Supplies the pieces the updater tests are built from: signing keys, an install folder, a local
 * HTTP server, a window that collects reports, and child processes with logs. A typical test makes
 * a key, puts its public half into the tree's Deploy.xml, serves a package signed with the same
 * key and starts the copied program with encoded arguments. The server and the report receiver
 * each run a thread of their own, share their data with the test under a lock and stop in their
 * destructors. The remaining helpers build archives and take snapshots of folders for comparison.
 */
#include "tools/renovar/tests/support/RenovarTesting.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>

#include "client/core/unBase64.h"
#include "compat/codepage.h"
#include "compat/hex.h"
#include "sdk/Packvault/Packvault.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace renovar::test {

// Each object generates a fresh Ed25519 key, so signatures made with one object do not verify
// against another's public key. If generation fails, pkey_ stays null.
TKeyPair::TKeyPair() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  pkey_ = key;
}

TKeyPair::~TKeyPair() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}

// On input length is the room in the buffer, and OpenSSL writes the actual size back to it.
TEd25519Key TKeyPair::PublicKey() const {
  TEd25519Key key{};
  size_t length = key.size();
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(pkey_), key.data(), &length);
  return key;
}

std::string TKeyPair::PublicKeyBase64() const {
  const TEd25519Key key = PublicKey();
  std::string text;
  corvel::EncodeBase64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), text);
  return text;
}

// The message signed is the 32-byte SHA-256 digest, not the file's content. SignFile and SignBytes
// both end here, so equal bytes give equal signatures whichever of them is used.
TEd25519Signature TKeyPair::SignDigest(const TSha256& digest) const {
  TEd25519Signature signature{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = signature.size();
  // No digest type may be named for Ed25519, as the scheme does its own hashing; the one-shot
  // EVP_DigestSign is needed because OpenSSL offers no piecewise signing for it.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1)
    EVP_DigestSign(ctx, signature.data(), &length, digest.data(), digest.size());
  EVP_MD_CTX_free(ctx);
  return signature;
}

TEd25519Signature TKeyPair::SignFile(const fs::path& path) const {
  return SignDigest(FileSHA256(path.string()).value());
}

TEd25519Signature TKeyPair::SignBytes(const std::string& bytes) const {
  TSha256 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return SignDigest(digest);
}

// A file that cannot be opened reads as empty text, so callers that must tell the two apart have
// to check for existence themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The same seed gives the same bytes on each run, since the standard fixes the output of mt19937.
// Random content also barely compresses, so archives stay near their input size.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[16] = {};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return compat::HexEncode(digest, 16);
}

std::string SigBytes(const TEd25519Signature& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Copies the programs into the tree, so that they run from a folder the test may change. Without a
// key, Deploy.xml is still written but has no UpdatePublicKey attribute.
TInstallTree::TInstallTree(const std::string& name, const TKeyPair* key) : dir(corvel::test::HomeDir() / name) {
  fs::create_directories(dir);
  fs::copy_file(corvel::test::BinDir() / "renovar", Renovar(), fs::copy_options::overwrite_existing);
  fs::copy_file(corvel::test::BinDir() / "renovar_fakeclient", Client(), fs::copy_options::overwrite_existing);
  std::string deploy = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root>\n  <Parameter";
  if (key != nullptr) deploy += " UpdatePublicKey=\"" + key->PublicKeyBase64() + "\"";
  deploy += "/>\n</Root>\n";
  WriteFile(dir / "Deploy.xml", deploy);
}

// One handler serves all paths from items_. It is called on the server's own threads, so items_
// and get_counts_ are touched only under lock_.
TUpdateServer::TUpdateServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Item item;
    {
      // The item is copied out and the lock released before anything is sent; a slow or stalled
      // transfer would otherwise block Put and GetCount.
      std::lock_guard hold(lock_);
      // Counted before the lookup, so requests answered with 404 are included.
      ++get_counts_[req.path];
      auto it = items_.find(req.path);
      if (it == items_.end()) {
        res.status = 404;
        return;
      }
      item = it->second;
    }
    if (!item.file.empty()) {
      // The content provider runs after this handler has returned, so it shares ownership of the
      // open file. The deleter tests for null because shared_ptr calls it even when fopen failed.
      std::shared_ptr<FILE> file(std::fopen(item.file.c_str(), "rb"), [](FILE* f) {
        if (f != nullptr) std::fclose(f);
      });
      if (!file) {
        res.status = 404;
        return;
      }
      res.set_content_provider(fs::file_size(item.file), "application/octet-stream",
                               [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // One buffer per server thread, so large files are sent in blocks
                                 // of at most 1 MiB without a new allocation for each.
                                 static thread_local std::vector<char> buffer(1024 * 1024);
                                 const size_t n = std::min(length, buffer.size());
                                 if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
                                 const size_t got = std::fread(buffer.data(), 1, n, file.get());
                                 // Reading nothing, for instance because the file has become
                                 // shorter than announced, ends the transfer as failed instead of
                                 // calling again without progress.
                                 return got > 0 && sink.write(buffer.data(), got);
                               });
      return;
    }
    auto body = std::make_shared<std::string>(std::move(item.bytes));
    const TServe how = item.how;
    // The full size is announced for each mode, so a client can tell from Content-Length that a
    // cut or stalled body is incomplete. The library calls the provider repeatedly, with the
    // offset reached and the length left.
    res.set_content_provider(body->size(), "application/octet-stream",
                             [this, body, how](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t piece = std::min<size_t>(length, 64 * 1024);
                               if (how == TServe::kCut && offset >= body->size() / 2) return false;
                               // The first 64 KiB go out, then the connection stays silent for up
                               // to 25 seconds (500 times 50 ms). A body of 64 KiB or less is sent
                               // completely and does not stall.
                               if (how == TServe::kStall && offset >= 64 * 1024) {
                                 for (int i = 0; i < 500 && !stopping_.load(); ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return false;
                               }
                               if (how == TServe::kSlow) std::this_thread::sleep_for(std::chrono::milliseconds(40));
                               size_t n = how == TServe::kWhole ? length : piece;
                               // Ends the last piece exactly at the half. For 300,000 bytes the
                               // pieces are 65,536, 65,536 and 18,928; the next call comes at
                               // offset 150,000 and is refused above.
                               if (how == TServe::kCut) n = std::min(n, body->size() / 2 - offset);
                               return sink.write(body->data() + offset, n);
                             });
  });
  // Bound in the constructor, not in the thread, so port_ is known before Url can be called. The
  // system picks a free port, which lets tests run side by side.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TUpdateServer::~TUpdateServer() {
  // Must be set before the join: a stalled transfer looks at this flag every 50 ms and would
  // otherwise hold up the end of the test for up to 25 seconds.
  stopping_.store(true);
  server_->stop();
  thread_.join();
}

void TUpdateServer::Put(const std::string& path, std::string bytes, TServe how) {
  std::lock_guard hold(lock_);
  items_[path] = Item{std::move(bytes), how, {}};
}

void TUpdateServer::PutFile(const std::string& path, const fs::path& file) {
  std::lock_guard hold(lock_);
  items_[path] = Item{{}, TServe::kWhole, file};
}

// The signature is stored first, so a client that can fetch the package also finds its signature.
// It covers the whole bytes, even when the chosen mode delivers only part of them.
void TUpdateServer::PutSigned(const std::string& path, const std::string& bytes, TServe how, const TKeyPair& key) {
  Put(path + ".sig", SigBytes(key.SignBytes(bytes)));
  Put(path, bytes, how);
}

std::string TUpdateServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int TUpdateServer::GetCount(const std::string& path) const {
  std::lock_guard hold(lock_);
  auto it = get_counts_.find(path);
  return it == get_counts_.end() ? 0 : it->second;
}

// The window is created on the thread that runs its message loop. The constructor waits for the
// handle, so hwnd_ is ready to be passed to a child as soon as the object exists.
TReportReceiver::TReportReceiver() {
  std::promise<HWND> made;
  auto future = made.get_future();
  thread_ = std::thread([this, &made] {
    compat::MessageLoop loop;
    HWND hwnd = compat::CreateMessageWindow(
        loop,
        [this](HWND, UINT msg, WPARAM wparam, LPARAM) -> LRESULT {
          std::lock_guard hold(lock_);
          reports_.push_back({msg, wparam});
          changed_.notify_all();
          return 0;
        },
        "RenovarTestReceiver");
    // Published before the promise is fulfilled, so the destructor finds the loop even if it runs
    // right after the constructor.
    loop_.store(&loop);
    made.set_value(hwnd);
    loop.Run();
    compat::DestroyWindow(hwnd);
    loop_.store(nullptr);
  });
  hwnd_ = future.get();
}

TReportReceiver::~TReportReceiver() {
  if (compat::MessageLoop* loop = loop_.load()) loop->Quit();
  thread_.join();
}

std::vector<TReportReceiver::Report> TReportReceiver::Reports() const {
  std::lock_guard hold(lock_);
  return reports_;
}

// Counts the reports since construction, not since the call, so a report that came earlier
// satisfies it at once. The result is false if the time runs out first.
bool TReportReceiver::WaitFor(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, timeout, [&] { return reports_.size() >= count; });
}

// Starts the program with the inherited environment, in which the entries of env replace those of
// the same name. Output and errors go to a numbered log of its own, so several children of one
// test do not mix.
TChild::TChild(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  static std::atomic<int> counter{0};
  log_ = corvel::test::HomeDir() / ("child-" + std::to_string(++counter) + ".log");
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not grow or change from here until the spawn;
  // env_text and envp below are bound by the same rule.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Compares whole names up to the equals sign, so LANG does not displace LANGUAGE. Passing both
    // the old and the new entry would leave it to the child which one counts.
    for (const std::string& extra : env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open: the actions run in order, and standard error is to copy the log's
  // descriptor, not the inherited output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// A child still running when a test ends early is killed and then reaped, so it leaves neither a
// process nor a zombie behind.
TChild::~TChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Returns the exit code, or -1 if the child still runs at the deadline. Death by a signal gives
// 128 plus its number, so SIGKILL (9) reads as 137. Once the child has ended, later calls return
// the stored code.
int TChild::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // After reaping, the system may give the number to another process; clearing it keeps the
      // destructor from killing that one.
      pid_ = -1;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid_ > 0 ? -1 : exit_code_;
}

// A zero timeout still polls once, so this call also collects a child that has just ended and
// stores its exit code.
bool TChild::Running() {
  return Wait(std::chrono::milliseconds(0)) == -1;
}

// Writes the files to a numbered staging folder, packs them and, if a key is given, puts the
// signature beside the archive. Without update_info the package has no updateInfo.xml. Throws if
// not all files were packed.
void MakePackage(const fs::path& archive, const std::vector<TPackageFile>& files,
                 const std::optional<std::string>& update_info, const TKeyPair* key) {
  static std::atomic<int> counter{0};
  const fs::path stage = corvel::test::HomeDir() / ("stage-" + std::to_string(++counter));
  std::vector<fs::path> paths;
  for (const TPackageFile& f : files) {
    paths.push_back(stage / f.name);
    WriteFile(paths.back(), f.bytes);
  }
  if (update_info) {
    paths.push_back(stage / "updateInfo.xml");
    WriteFile(paths.back(), *update_info);
  }
  // The packer takes its paths as fixed slots of 260 bytes, filled with zeros. Two files make 520
  // bytes, with the second path starting at 260. At most 259 bytes are copied into each, so a
  // terminating zero always remains.
  std::string slots(paths.size() * 260, '\0');
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string ansi = compat::Utf8ToGb2312(paths[i].string());
    std::memcpy(slots.data() + i * 260, ansi.data(), std::min<size_t>(ansi.size(), 259));
  }
  fs::create_directories(archive.parent_path());
  const int32_t packed =
      CompressFile(slots.data(), static_cast<int32_t>(slots.size()), compat::Utf8ToGb2312(archive.string()).c_str());
  if (packed != static_cast<int32_t>(paths.size())) throw std::runtime_error("CompressFile failed");
  fs::remove_all(stage);
  // Signing comes last because the signature covers the finished archive file, not the files in
  // it.
  if (key != nullptr) WriteFile(SignatureFilePath(archive.string()), SigBytes(key->SignFile(archive)));
}

namespace {
// Keeps short contents readable in a failed comparison and shortens longer ones to size and hash.
// The hash is meant for comparison within one process; std::hash promises no equal values across
// runs.
std::string Summary(std::string bytes) {
  if (bytes.size() <= 256) return bytes;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}
}  // namespace

// Writes entry names as given, including ones that could not be staged as files, such as names
// with "..". Contents are staged under their index, so repeated names do not overwrite each other.
void MakeRawPackage(const fs::path& archive, const std::vector<TPackageFile>& entries) {
  const fs::path stage = corvel::test::HomeDir() / "raw-package";
  fs::create_directories(stage);
  fs::create_directories(archive.parent_path());
  std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const fs::path bytes = stage / std::to_string(i);
    WriteFile(bytes, entries[i].bytes);
    // The name is read from a side file instead of being put into the script, so quotes and
    // backslashes in it need no escaping for Python.
    script += "    z.writestr(zipfile.ZipInfo(" + std::string("open('") +
              (stage / (std::to_string(i) + ".name")).string() + "', encoding='utf-8').read()), open('" +
              bytes.string() + "', 'rb').read())\n";
    WriteFile(stage / (std::to_string(i) + ".name"), entries[i].name);
  }
  WriteFile(stage / "make.py", script);
  const std::string command = "/usr/bin/python3 '" + (stage / "make.py").string() + "' '" + archive.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("making the raw package failed");
  fs::remove_all(stage);
}

// Gives a snapshot whose maps can be compared before and after a run. Folders are listed with a
// trailing slash, so an empty one that appears or vanishes shows up too.
std::map<std::string, std::string> TreeFiles(const fs::path& dir, const std::set<std::string>& skip_top) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(dir);
    // Skipping applies to the top level only; an entry of the same name deeper down is kept. For a
    // skipped folder, recursion is switched off as well, or its contents would still be listed.
    if (it.depth() == 0 && skip_top.count(rel.string()) != 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Links must be tested first, because the other two tests follow them and would record the
    // target's content in place of the link.
    if (it->is_symlink())
      files[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      files[rel.string()] = Summary(ReadFile(it->path()));
    else if (it->is_directory())
      files[rel.string() + "/"] = "";
  }
  return files;
}

// Permission bits do not stop root from writing, so root needs the immutable attribute instead.
// Not every file system or container allows that; ok_ then stays false.
TReadOnlyFolder::TReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
  if (::geteuid() != 0) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    ok_ = true;
  } else {
    immutable_ = std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0;
    ok_ = immutable_;
  }
}

// Undoes the protection, because a folder left read-only or immutable could not be cleaned up or
// reused afterwards.
TReadOnlyFolder::~TReadOnlyFolder() {
  if (immutable_) std::system(("chattr -i '" + folder_.string() + "' 2>/dev/null").c_str());
  if (::geteuid() != 0) fs::permissions(folder_, fs::perms::owner_all);
}

// LC_ALL and LC_MESSAGES take precedence over LANG, so inherited values are replaced here;
// otherwise the tester's own locale could decide the language.
std::vector<std::string> RenovarEnv(bool chinese) {
  return {"CORVEL_DEBUG=renovar", std::string("LANG=") + (chinese ? "zh_CN.UTF-8" : "en_US.UTF-8"),
          "LC_ALL=", "LC_MESSAGES=", "LD_LIBRARY_PATH=" + corvel::test::BinDir().string()};
}

// Both kinds of message use the same number, so a receiver tells reports apart by their code and
// not by the message.
TUpdaterArgs DownloadArgs(const std::string& url, const fs::path& save, HWND hwnd, const std::string& md5) {
  TUpdaterArgs a;
  a.MODE = 0;
  a.URL = url;
  a.SAVEFILE = save.string();
  a.hWnd = hwnd;
  a.ENDMSG = 4024;
  a.UPDATEMSG = 4024;
  a.NEWVER = "V2.1.0";
  a.MD5 = md5;
  return a;
}

}  // namespace renovar::test
