// The remembered logins against the real settings file of the test's data home: the restart's
// one-time ticket, the older hand-over forms (one made by the openssl program's DES), AutoPwd's
// forms, and the splash picture's choice.

#include "client/main/RememberedLogin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "tests/support/TestHome.h"

namespace {

using namespace corvel::mainwnd;
using Kind = TReloadLogin::Kind;
using corvel::test::HomeDir;

std::string Stored(const std::string& key) {
  std::string v;
  return corvel::ReadStoredSetting(key, &v) ? v : "<missing>";
}

// Puts Value into the settings file as an older client left it: as it is, not protected.
void WriteStored(const std::string& key, const std::string& value) {
  corvel::WriteSettingString(key, "x");
  std::string text;
  {
    std::ifstream in(corvel::SettingsFilePath(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string escaped;
  for (char c : value) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
  const std::string mark = key + "=\"";
  const auto at = text.find(mark) + mark.size();
  text.replace(at, text.find('"', at) - at, escaped);
  std::ofstream(corvel::SettingsFilePath(), std::ios::binary | std::ios::trunc) << text;
}

// The hex text of DES-ECB over Text (zero-padded to whole blocks) under "TOLV" (zero-padded to 8
// bytes), as the openssl program makes it: an independent maker of the older form.
std::string OpensslDesHex(std::string text) {
  text.resize((text.size() + 7) / 8 * 8, '\0');
  const auto in = HomeDir() / "plain.bin";
  std::ofstream(in, std::ios::binary) << text;
  const std::string cmd = "openssl enc -des-ecb -K 544f4c5600000000 -nopad -provider legacy -provider default -in " +
                          in.string() + " | od -An -v -tx1 | tr -d ' \\n'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p.get()) != nullptr) out += buf;
  return out;
}

TEST(ReloadTicket, LogsInTheUserOnceWithTheSecretAndHoldsNoPassword) {
  const std::string secret = WriteReloadTicket("Bob", 1'000'000);
  ASSERT_EQ(secret.size(), 64u);
  // The stored value opens to the name and a ticket, not to any password, and not to the secret.
  std::string plain;
  ASSERT_TRUE(corvel::TryUnprotectText(Stored("UserInfo"), &plain));
  EXPECT_EQ(plain.rfind("Bob&&\x01ticket:", 0), 0u);
  EXPECT_EQ(plain.find(secret), std::string::npos);

  const TReloadLogin r = TakeReloadLogin(secret, 1'000'030);
  EXPECT_EQ(r.Source, Kind::kTicket);
  EXPECT_EQ(r.User, "Bob");
  EXPECT_EQ(r.Password, "");
  // Erased when read: the same secret a second time logs in nobody.
  EXPECT_EQ(Stored("UserInfo"), "<missing>");
  EXPECT_EQ(TakeReloadLogin(secret, 1'000'031).Source, Kind::kNone);
}

TEST(ReloadTicket, IsRefusedWithoutItsSecretAfterItsMinuteOrFromTheFuture) {
  struct Case {
    const char* name;
    bool own_secret;
    int64_t at;  // the ticket is written at 1'000'000
  } cases[] = {
      {"a /Reload started by someone else", false, 1'000'001},
      {"after 60 s", true, 1'000'061},
      {"the clock went back", true, 999'900},
  };
  for (const Case& c : cases) {
    const std::string secret = WriteReloadTicket("Bob", 1'000'000);
    const TReloadLogin r = TakeReloadLogin(c.own_secret ? secret : std::string(64, 'a'), c.at);
    EXPECT_EQ(r.Source, Kind::kRefused) << c.name;
    EXPECT_EQ(Stored("UserInfo"), "<missing>") << c.name;
  }
  WriteReloadTicket("Bob", 1'000'000);
  EXPECT_EQ(TakeReloadLogin("", 1'000'001).Source, Kind::kRefused);
  // At exactly 60 s it still holds.
  const std::string secret = WriteReloadTicket("Bob", 1'000'000);
  EXPECT_EQ(TakeReloadLogin(secret, 1'000'060).Source, Kind::kTicket);
}

TEST(ReloadTicket, OlderHandOversAreReadOnceAndSplitAtTheFirstAmpersands) {
  // An older settings file: DES hex under UserInfoKey (the deployment's "TOLV"), made by openssl.
  const std::string hex = OpensslDesHex("bob&&pa&&ss");
  ASSERT_EQ(hex.size(), 32u);
  WriteStored("UserInfo", hex);
  ASSERT_EQ(Stored("UserInfo"), hex);
  TReloadLogin r = TakeReloadLogin("");
  EXPECT_EQ(r.Source, Kind::kPassword);
  EXPECT_EQ(r.User, "bob");
  EXPECT_EQ(r.Password, "pa&&ss");
  EXPECT_EQ(Stored("UserInfo"), "<missing>");

  // The protected form of the same text.
  corvel::WriteSettingString("UserInfo", "bob&&pa&&ss");
  r = TakeReloadLogin("");
  EXPECT_EQ(r.Source, Kind::kPassword);
  EXPECT_EQ(r.Password, "pa&&ss");

  // Neither protected nor hex, or no "&&": no remembered login.
  for (const char* value : {"zz-not-hex", ""}) {
    WriteStored("UserInfo", value);
    EXPECT_EQ(TakeReloadLogin("").Source, Kind::kNone) << value;
  }
  corvel::WriteSettingString("UserInfo", "no separator");
  EXPECT_EQ(TakeReloadLogin("").Source, Kind::kNone);
  EXPECT_EQ(SplitUserInfo("a&&b&&c"), std::make_pair(std::string("a"), std::string("b&&c")));
  EXPECT_EQ(SplitUserInfo("&&pwd").first, "");
}

TEST(AutoPwd, ReadsTheProtectedTheOlderAndTheMissingForms) {
  // Missing: the built-in administrator's initial password of the deployment.
  EXPECT_EQ(ReadAutoPwd(), "30597");
  ASSERT_TRUE(RememberAutoLogin("op", "Secret1"));
  EXPECT_NE(Stored("AutoPwd"), "Secret1");  // never in the clear
  EXPECT_EQ(ReadAutoPwd(), "Secret1");
  EXPECT_EQ(corvel::ReadSettingString("AutoUser", ""), "op");

  struct Case {
    const char* stored;
    const char* read;
  } older[] = {
      {"30597", "30597"},           // a clear value (no Base64: 5 characters)
      {"U2VjcmV0MQ==", "Secret1"},  // Base64 text of the password
      {"pa&&ss", "pa&&ss"},         // not Base64 at all
      {"AAECAw==", "AAECAw=="},     // Base64 of bytes that are no text
  };
  for (const Case& c : older) {
    WriteStored("AutoPwd", c.stored);
    EXPECT_EQ(ReadAutoPwd(), c.read) << c.stored;
  }
}

TEST(Splash, ThePictureFollowsTheLanguageAndFallsBackToEnglish) {
  const auto dir = HomeDir() / "exe";
  std::filesystem::create_directories(dir);
  for (const char* f : {"QVT.jpg", "QVT_en.jpg"}) std::ofstream(dir / f) << "x";
  EXPECT_EQ(SplashFileFor("chs", dir.string()), (dir / "QVT.jpg").string());
  EXPECT_EQ(SplashFileFor("cht", dir.string()), (dir / "QVT_en.jpg").string());  // no QVT_cht.jpg here
  EXPECT_EQ(SplashFileFor("eng", dir.string()), (dir / "QVT_en.jpg").string());
  std::ofstream(dir / "QVT_cht.jpg") << "x";
  EXPECT_EQ(SplashFileFor("cht", dir.string()), (dir / "QVT_cht.jpg").string());
  EXPECT_EQ(SplashFileFor("vi", dir.string()), (dir / "QVT_en.jpg").string());
}

}  // namespace
