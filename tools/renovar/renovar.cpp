// The updater Renovar: renovar <TUpdaterArgs>. One instance at a time: a second one waits up to
// about 20 s for the first to end, and ends without doing anything when it does not.
//
// The publisher's side, without a window:
//   renovar --make-key DIR        a new key pair: DIR/update-key.pem (private, keep it safe) and
//                                 DIR/update-key.pub (the value of Deploy.xml's UpdatePublicKey)
//   renovar --sign PACKAGE KEY    PACKAGE.sig, the signature to publish at the package's URL + ".sig"
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "compat/debug.h"
#include "compat/named_mutex.h"
#include "tools/renovar/Main.h"
#include "tools/renovar/PackageCheck.h"
#include "tools/renovar/Texts.h"

namespace {

// The publisher's commands; -1 when the arguments are none of them.
int PublisherCommand(int argc, char** argv) {
  std::string error;
  if (argc == 3 && std::strcmp(argv[1], "--make-key") == 0) {
    std::string key;
    if (!renovar::MakeUpdateKey(argv[2], &key, &error)) {
      std::fprintf(stderr, "renovar: %s\n", error.c_str());
      return 1;
    }
    std::printf("private key: %s/%s (keep it secret)\nUpdatePublicKey=\"%s\"\n", argv[2], renovar::kUpdateKeyFile,
                key.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--sign") == 0) {
    if (!renovar::SignPackage(argv[2], argv[3], &error)) {
      std::fprintf(stderr, "renovar: %s\n", error.c_str());
      return 1;
    }
    std::printf("signature: %s\n", renovar::SignatureFilePath(argv[2]).c_str());
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--make-key") == 0 || std::strcmp(argv[1], "--sign") == 0)) {
    std::fprintf(stderr, "usage: renovar --make-key DIR | renovar --sign PACKAGE KEY\n");
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono;
  if (const int rc = PublisherCommand(argc, argv); rc >= 0) return rc;
  const auto start = steady_clock::now();
  while (compat::NamedMutex::Exists(renovar::kUpdaterMutex)) {
    if (steady_clock::now() - start > milliseconds(20000)) {
      compat::OutputDebugString("renovar: another updater still runs: ending");
      return 0;
    }
    std::this_thread::sleep_for(milliseconds(1000));
  }
  if (argc < 2) return 0;
  const std::optional<renovar::TUpdaterArgs> args = renovar::ReadUpdaterArgs(argv[1]);
  if (!args) {
    compat::OutputDebugString("renovar: the argument is not a JSON object: ending");
    return 0;
  }
  std::string error;
  std::unique_ptr<compat::NamedMutex> mutex = compat::NamedMutex::Create(renovar::kUpdaterMutex, &error);
  if (!mutex) compat::TraceError("renovar: " + error);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(renovar::kStartTitle);
  QApplication::setQuitOnLastWindowClosed(false);
  int rc = 0;
  {
    renovar::TfrmMain form(*args);
    form.show();
    rc = QApplication::exec();
  }
  mutex.reset();
  return rc;
}
