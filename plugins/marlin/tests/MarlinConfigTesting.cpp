/*
 * Runs the configuration dialog against a simulated XM device and reads back what reached that
 * device. SetUp takes over the message boxes, so a test reads them from boxes_ and answers
 * questions from answers_. Start turns the seeds into config lines, launches the simulator and
 * opens the dialog on its endpoint; seeds must therefore be set before Start, and login and the
 * log readers come after it.
 */
#include "plugins/marlin/tests/MarlinConfigTesting.h"

#include <unistd.h>
#include <QComboBox>
#include <QLineEdit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>

#include "compat/bytes.h"
#include "compat/codepage.h"

namespace marlin::test {

LanguageFile::LanguageFile(const std::string& utf8_lines) {
  path = corvel::test::OutputDir("marlin-config") / ("lang-" + std::to_string(::getpid()) + ".lang");
  // The section header is added here, so callers pass only key=value lines. Binary mode keeps
  // their \r\n as given, and the temporary stream closes at the end of the statement, so the file
  // is complete before its path is set.
  std::ofstream(path, std::ios::binary) << compat::Utf8ToGb2312("[String]\r\n" + utf8_lines);
  SetLanguageFilePath(path.string());
}

LanguageFile::~LanguageFile() {
  SetLanguageFile();
  std::filesystem::remove(path);
}

void SetI32(Bytes& b, size_t at, int32_t v) {
  compat::StoreLE32(b.data() + at, static_cast<uint32_t>(v));
}
void SetText(Bytes& b, size_t at, const char* text) {
  // Copies the terminating zero too; bytes after it keep their old content. The caller must leave
  // room for strlen + 1 bytes from at.
  std::memcpy(b.data() + at, text, std::strlen(text) + 1);
}
int32_t I32(const Bytes& b, size_t at) {
  return static_cast<int32_t>(compat::LoadLE32(b.data() + at));
}
void Type(QWidget* page, int id, const QString& text) {
  auto* e = Ctl<QLineEdit>(page, id);
  ASSERT_NE(e, nullptr) << id;
  e->setText(text);
}
void Choose(QWidget* page, int id, const QString& text) {
  auto* c = Ctl<QComboBox>(page, id);
  ASSERT_NE(c, nullptr) << id;
  const int i = c->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  c->setCurrentIndex(i);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

std::vector<uint8_t> RandomBlock(size_t size, uint32_t block, int32_t channel) {
  // The + 1 maps channel -1 to 0: block 2 gives seed 262 for channel -1 and 263 for channel 0.
  std::mt19937 rng(block * 131u + static_cast<uint32_t>(channel + 1));
  std::vector<uint8_t> out(size);
  for (auto& v : out) v = static_cast<uint8_t>(rng());
  return out;
}

void ConfigTest::SetUp() {
  // The answerer captures this, so TearDown has to remove it before the fixture goes. Boxes of
  // kind kOk use up no entry of answers_.
  SetMessageAnswer([this](QWidget*, const std::string& title, const std::string& text, BoxKind kind) {
    boxes_.push_back({title, text, kind});
    if (kind == BoxKind::kOk) return kIdOk;
    if (answers_.empty()) return kIdNo;
    const int a = answers_.front();
    answers_.erase(answers_.begin());
    return a;
  });
}

void ConfigTest::TearDown() {
  // The dialog closes while the device still runs and the answerer is still in place.
  dlg_.reset();
  SetMessageAnswer({});
  if (sim_) sim_->Stop();
}

void ConfigTest::Start(const std::string& extra, const std::string& more) {
  std::string lines = extra;
  // Bytes 01 ff seeded for block 24, channel 0 become "config.24.0 = 01ff".
  for (const auto& [key, bytes] : seeds_)
    lines += "config." + std::to_string(key.first) + "." + std::to_string(key.second) + " = " + Hex(bytes) + "\n";
  sim_ = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig("xm", "127.0.0.3", lines) + more);
  ASSERT_NE(sim_, nullptr);
  dlg_ = std::make_unique<CRemoteConfigDlg>();
  dlg_->Preset(Address(), Port(), "admin", "123456");
  dlg_->show();
}

void ConfigTest::LoginOk() {
  dlg_->Login();
  ASSERT_GT(dlg_->LoginId(), 0) << (boxes_.empty() ? "" : boxes_.back().text);
}

std::vector<uint8_t> ConfigTest::Stored(uint32_t block, int32_t channel) const {
  const std::string answer = sim_->Control("config xm " + std::to_string(block) + " " + std::to_string(channel));
  std::vector<uint8_t> out;
  if (answer.rfind("ok", 0) != 0) return out;
  // The hex starts after "ok ": for "ok 01ff" the loop reads "01" at 3 and "ff" at 5. A refused
  // request gives an empty vector.
  for (size_t i = 3; i + 1 < answer.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::string> ConfigTest::Exchanges() const {
  // "set cmd=24 ch=0 ..." becomes "set 24 0"; log lines of another form are skipped.
  static const std::regex line(R"(^(get|set) cmd=(\d+) ch=(-?\d+).*)");
  std::vector<std::string> out;
  for (const auto& l : sim_->Log("xm")) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  return out;
}

std::vector<std::string> ConfigTest::LogLines(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& l : sim_->Log("xm"))
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

void ConfigTest::ClearLog() {
  sim_->Control("clear xm");
}

::testing::AssertionResult OnlyChangedIn(const std::vector<uint8_t>& seed, const std::vector<uint8_t>& now,
                                         const std::vector<std::pair<size_t, size_t>>& ranges) {
  if (seed.size() != now.size())
    return ::testing::AssertionFailure() << "size " << now.size() << " instead of " << seed.size();
  for (size_t i = 0; i < seed.size(); ++i) {
    if (seed[i] == now[i]) continue;
    bool allowed = false;
    // Ranges are half open: {100, 4} allows bytes 100 to 103.
    for (const auto& [from, length] : ranges) allowed = allowed || (i >= from && i < from + length);
    if (!allowed) return ::testing::AssertionFailure() << "byte " << i << " changed";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace marlin::test
