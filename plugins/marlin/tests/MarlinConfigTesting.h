#pragma once
// What the configuration dialog's tests share: a simulated XM device with seeded blocks, the
// dialog logged in to it, the boxes the dialog showed (answered by the test), and readers of the
// device's exchanges.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/RemoteConfigDlg.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"

namespace marlin::test {

struct Box {
  std::string title, text;
  BoxKind kind;
};

using Bytes = std::vector<uint8_t>;

void SetI32(Bytes& b, size_t at, int32_t v);
void SetText(Bytes& b, size_t at, const char* text);
int32_t I32(const Bytes& b, size_t at);
// Types into the edit / chooses the item of that text in the combo box of the page.
void Type(QWidget* page, int id, const QString& text);
void Choose(QWidget* page, int id, const QString& text);

// A language file of its own (the lines in UTF-8, written in GB2312) for the test's life; then the
// default file again.
struct LanguageFile {
  explicit LanguageFile(const std::string& utf8_lines);
  ~LanguageFile();
  std::filesystem::path path;
};

// Bytes of a block as a config line's hex text.
std::string Hex(const std::vector<uint8_t>& bytes);
// Random bytes (fixed seed per block and channel, so a failure repeats).
std::vector<uint8_t> RandomBlock(size_t size, uint32_t block, int32_t channel);

class ConfigTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Starts the device "xm" with the seeds (config lines) and the extra lines, and the sections of
  // more after it (other devices, [control]); opens the dialog.
  void Start(const std::string& extra = {}, const std::string& more = {});
  // Logs in (admin / 123456); fails the test when it cannot.
  void LoginOk();
  // Between the cases of one test: a new case starts without seeds and boxes, and ends with the
  // dialog closed and the device stopped.
  void NewCase() {
    seeds_.clear();
    boxes_.clear();
  }
  void EndCase() {
    dlg_.reset();
    if (sim_) sim_->Stop();
  }
  // Seeds a block before Start.
  void Seed(uint32_t block, int32_t channel, const std::vector<uint8_t>& bytes) { seeds_[{block, channel}] = bytes; }

  std::vector<uint8_t> Stored(uint32_t block, int32_t channel) const;
  // The device's exchanges since the last ClearLog: "get 24 0", "set 24 0", ... in order.
  std::vector<std::string> Exchanges() const;
  std::vector<std::string> LogLines(const std::string& prefix) const;
  void ClearLog();
  std::string Control(const std::string& line) { return sim_->Control(line); }
  std::string Address() const { return sim_->DeviceEndpoint("xm")->address; }
  uint16_t Port() const { return sim_->DeviceEndpoint("xm")->port; }

  template <class T>
  T* Page(int tab) const {
    return dynamic_cast<T*>(dlg_->Page(tab));
  }
  void Shot(QWidget* w, const std::string& name) { corvel::test::SaveShot(w, "marlin-config", name); }

  std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>> seeds_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<CRemoteConfigDlg> dlg_;
  std::vector<Box> boxes_;
  std::vector<int> answers_;  // given in turn to yes/no questions; No when none is left
};

// Every byte where now differs from seed lies in one of the ranges (offset, length).
::testing::AssertionResult OnlyChangedIn(const std::vector<uint8_t>& seed, const std::vector<uint8_t>& now,
                                         const std::vector<std::pair<size_t, size_t>>& ranges);

}  // namespace marlin::test
