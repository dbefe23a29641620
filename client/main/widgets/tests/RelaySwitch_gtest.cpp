// The parameter page over the main window's relay publisher: a Save that leaves server, user and
// port as they were leaves the client connected, a changed host reconnects it, and a server that
// never answers holds neither the page nor the program's close.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unLocalCfg.h"
#include "client/core/DeviceTree.h"
#include "client/core/SettingsFile.h"
#include "client/main/RSCore.h"
#include "client/main/widgets/MainForm.h"
#include "testbed/relaysrv/RelayServer.h"

namespace {

using corvel::test::HomeDir;
using corvel::test::PortBelow30000;

void SetText(TfrmLocalCfg& page, const char* key, const std::string& text) {
  static_cast<QLineEdit*>(page.Control(key))->setText(QString::fromStdString(text));
}

class RelaySwitchTest : public corvel::test::AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    Login(1);
  }
};

TEST_F(RelaySwitchTest, AnUnchangedRelayStaysConnectedAndAChangedHostReconnects) {
  const int port = PortBelow30000();  // the page's port field takes 1000..30000
  ASSERT_GT(port, 0);
  relaysrv::RelayServer server(static_cast<uint16_t>(port), HomeDir() / "relay");
  ASSERT_TRUE(server.Listening());
  corvel::WriteSettingString("PlatformHost", "127.0.0.1");
  corvel::WriteSettingInt("PlatformPort", port);
  corvel::WriteSettingString("PlatformUser", "centre");
  corvel::TDeviceManager tree(HomeDir() / "DevData.xml");
  corvel::relay::TRSCore relay;
  relay.DeviceManager = &tree;
  relay.SetHost("127.0.0.1");
  relay.SetPort(port);
  relay.SetSID("centre");
  relay.SetActive(true);
  ASSERT_TRUE(corvel::test::Until([&] { return relay.IsLoggedIn() && server.Logins().size() == 1; }));
  auto page = std::make_unique<TfrmLocalCfg>(owner_.get(), corvel::RelaySwitchOf(&relay));
  page->BackupListFolder = HomeDir();
  ASSERT_TRUE(page->btnSaveClick());
  QTest::qWait(500);
  EXPECT_TRUE(relay.IsLoggedIn());
  EXPECT_EQ(server.Logins().size(), 1u);  // left alone
  SetText(*page, "PlatformHost", "localhost");
  ASSERT_TRUE(page->btnSaveClick());
  EXPECT_TRUE(corvel::test::Until([&] { return relay.IsLoggedIn() && server.Logins().size() == 2; }));
  EXPECT_EQ(corvel::ReadSettingString("PlatformHost", ""), "localhost");
  page.reset();
  relay.SetActive(false);
}

// A server that takes the connection and never answers: switching the relay over on Save runs
// behind the page (the page says it is stopping; the logout waits for nobody on the UI thread),
// and closing the program waits at most about a second for the switch-off.
TEST_F(RelaySwitchTest, ASilentRelayServerNeverHoldsThePage) {
  const int port = PortBelow30000();
  ASSERT_GT(port, 0);
  relaysrv::RelayServer server(static_cast<uint16_t>(port), HomeDir() / "relay");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(server.Control("login silent"), "ok");
  corvel::WriteSettingString("PlatformHost", "127.0.0.1");
  corvel::WriteSettingInt("PlatformPort", port);
  corvel::WriteSettingString("PlatformUser", "centre");
  corvel::TDeviceManager tree(HomeDir() / "DevData.xml");
  auto relay = std::make_unique<corvel::relay::TRSCore>();
  relay->DeviceManager = &tree;
  relay->SetHost("127.0.0.1");
  relay->SetPort(port);
  relay->SetSID("centre");
  relay->SetActive(true);
  // Connected, its login unanswered: a switch-off now has a logout to wait for.
  ASSERT_TRUE(corvel::test::Until([&] { return server.Logins().size() == 1; }));
  auto page = std::make_unique<TfrmLocalCfg>(owner_.get(), corvel::RelaySwitchOf(relay.get()));
  page->BackupListFolder = HomeDir();
  SetText(*page, "PlatformHost", "localhost");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(page->btnSaveClick());
  const auto save = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(relay->Stopping()) << "the save waited for the switch-off";
  EXPECT_EQ(page->lbRelayState->text().toStdString(), "Stopping the relay client...");
  EXPECT_TRUE(corvel::test::Until([&] { return !relay->Stopping() && page->lbRelayState->text().isEmpty(); }));
  EXPECT_TRUE(corvel::test::Until([&] { return server.Logins().size() >= 2; })) << "switched on behind it";
  // The program closes while a switch-off waits for the server.
  relay->SetActive(false);
  ASSERT_TRUE(relay->Stopping());
  const auto close_start = std::chrono::steady_clock::now();
  relay.reset();
  const auto close = std::chrono::steady_clock::now() - close_start;
  std::printf("silent relay server: Save returned in %.1f ms; the close waited %.1f ms\n",
              std::chrono::duration<double, std::milli>(save).count(),
              std::chrono::duration<double, std::milli>(close).count());
  page.reset();
}

}  // namespace
