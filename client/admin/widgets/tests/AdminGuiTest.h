#pragma once
// What the administration's GUI tests share: a fixture on the program's blue skin, and the output
// of a command line (the sqlite3 shell, ffprobe).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/core/widgets/UIData.h"
#include "tests/support/GuiWait.h"

namespace admin_test {

// The skin is loaded once for the suite: its buttons, title bar and frame colour.
class SkinnedTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ui = std::make_unique<corvel::TUIData>();
    ui->LoadSkin(corvel::CurrentSkinFolder());
    corvel::SetUIData(std::move(ui));
  }
  static void TearDownTestSuite() { corvel::SetUIData(nullptr); }
};

// The standard output of a command (bounded by the command itself).
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A picture for a person to look at, in build/test-output/admin.
inline void SaveShot(QWidget* w, const std::string& name) {
  corvel::test::SaveShot(w, "admin", name);
}

}  // namespace admin_test
