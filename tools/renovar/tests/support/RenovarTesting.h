#pragma once
// What the updater's tests share: an Ed25519 key pair and signatures, install trees with the
// program and a Deploy.xml of the test's key, update packages made with CompressFile, the update
// server (cpp-httplib on 127.0.0.1), a receiver of the reports (a named compat window) and the
// updater started as a process with its trace lines in a file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compat/message.h"
#include "tools/renovar/PackageCheck.h"
#include "tools/renovar/UpdaterArgs.h"

namespace httplib {
class Server;
}

namespace renovar::test {

namespace fs = std::filesystem;

class TKeyPair {
 public:
  TKeyPair();  // a new random pair
  ~TKeyPair();
  TKeyPair(const TKeyPair&) = delete;
  TKeyPair& operator=(const TKeyPair&) = delete;
  TEd25519Key PublicKey() const;
  std::string PublicKeyBase64() const;
  TEd25519Signature SignDigest(const TSha256& digest) const;
  TEd25519Signature SignFile(const fs::path& path) const;
  TEd25519Signature SignBytes(const std::string& bytes) const;

 private:
  void* pkey_ = nullptr;  // EVP_PKEY
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
std::string RandomBytes(size_t n, uint32_t seed);
std::string Md5Hex(const std::string& bytes);  // lower case
std::string SigBytes(const TEd25519Signature& s);

// A folder with a copy of the updater (and of the fake client as "Corvel") and a Deploy.xml with
// the key, under the test's home.
struct TInstallTree {
  explicit TInstallTree(const std::string& name, const TKeyPair* key);
  fs::path dir;
  fs::path Renovar() const { return dir / "renovar"; }
  fs::path Client() const { return dir / "Corvel"; }
};

// The update server. Each path serves its bytes in one of these ways.
enum class TServe {
  kWhole = 1,
  kCut = 2,    // announces the whole length, sends half, closes
  kStall = 3,  // announces the whole length, sends 64 KiB, then sends nothing until stopped
  kSlow = 4,   // the whole body in 64 KiB pieces, 40 ms apart
};
class TUpdateServer {
 public:
  TUpdateServer();
  ~TUpdateServer();
  void Put(const std::string& path, std::string bytes, TServe how = TServe::kWhole);
  // Serves the file's bytes as they are on disk, read as they are sent (packages too large to hold).
  void PutFile(const std::string& path, const fs::path& file);
  // The package and, at path + ".sig", its signature by the key.
  void PutSigned(const std::string& path, const std::string& bytes, TServe how, const TKeyPair& key);
  std::string Url(const std::string& path) const;
  int GetCount(const std::string& path) const;

 private:
  struct Item {
    std::string bytes;
    TServe how = TServe::kWhole;
    fs::path file;  // when not empty, the bytes are this file's
  };
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::map<std::string, Item> items_;      // guarded by lock_
  std::map<std::string, int> get_counts_;  // guarded by lock_
  std::atomic<bool> stopping_{false};
};

// A named compat window on a thread of its own that records the messages it gets.
class TReportReceiver {
 public:
  TReportReceiver();
  ~TReportReceiver();
  HWND hwnd() const { return hwnd_; }
  struct Report {
    UINT msg;
    WPARAM code;
  };
  std::vector<Report> Reports() const;
  // Waits until at least count reports came; false when the time ran out.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::thread thread_;
  std::atomic<compat::MessageLoop*> loop_{nullptr};
  HWND hwnd_ = nullptr;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Report> reports_;  // guarded by lock_
};

// The updater (or another program) as a child process; stdout and stderr go to a log file.
class TChild {
 public:
  TChild(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~TChild();  // kills it when it still runs
  int pid() const { return pid_; }
  // The exit code, or -1 when it did not end in time.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();
  std::string Log() const { return ReadFile(log_); }

 private:
  int pid_ = -1;
  int exit_code_ = -1;
  fs::path log_;
};

// Packs the files (and updateInfo.xml, when given) with CompressFile into the archive, and, when
// a key is given, writes the package's signature beside it as download mode leaves it.
struct TPackageFile {
  std::string name;  // UTF-8
  std::string bytes;
};
void MakePackage(const fs::path& archive, const std::vector<TPackageFile>& files,
                 const std::optional<std::string>& update_info, const TKeyPair* key);

// An archive holding exactly the entries given, their names unchecked, as a hostile publisher
// makes it (Python's zipfile).
void MakeRawPackage(const fs::path& archive, const std::vector<TPackageFile>& entries);

// Every file under dir (relative path -> bytes, symbolic links as "-> target"), less the top-level
// names given. A file over 256 bytes stands as its size and a hash of its bytes: the trees hold
// programs of megabytes, and a failed comparison prints a line diff of the two maps.
std::map<std::string, std::string> TreeFiles(const fs::path& dir, const std::set<std::string>& skip_top = {});

// A folder nothing can be written into, for root too (chattr +i then): undone when destroyed.
class TReadOnlyFolder {
 public:
  explicit TReadOnlyFolder(fs::path folder);
  ~TReadOnlyFolder();
  bool ok() const { return ok_; }

 private:
  fs::path folder_;
  bool ok_ = false;
  bool immutable_ = false;
};

// The environment of an updater run: its traces on, the language, its libraries.
std::vector<std::string> RenovarEnv(bool chinese);

// Download-mode arguments aimed at the receiver.
TUpdaterArgs DownloadArgs(const std::string& url, const fs::path& save, HWND hwnd, const std::string& md5);

}  // namespace renovar::test
