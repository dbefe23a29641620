#pragma once
// The fixture of the settings pages' GUI tests: roles and users in the test's data home, a
// logged-in user of a chosen LEVEL, the program's skin and the real notice library (balloons, not
// message boxes), and the way a test answers a modal dialog that a handler opens.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/admin/setup/AdminSession.h"
#include "client/core/DeviceTree.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TimedForm.h"
#include "client/core/widgets/UIData.h"
#include "compat/qt/WidgetHandle.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace corvel::test {

// A loopback port below 30000 that nobody holds at the moment: the pages' port fields take up to
// 30000, and the system's own picks lie above.
inline int PortBelow30000() {
  for (int i = 0; i < 2000; ++i) {
    const int port = 20000 + (getpid() * 7 + i * 13) % 9000;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

// While call() runs (it opens a modal dialog), answer() gets the first visible top-level dialog
// of type T once; it must close it. True when the dialog was seen.
template <class T>
bool WithDialog(const std::function<void()>& call, const std::function<void(T*)>& answer) {
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (seen) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = dynamic_cast<T*>(w);
      if (d != nullptr && d->isVisible()) {
        seen = true;
        answer(d);
        return;
      }
    }
  });
  poll.start(10);
  call();
  poll.stop();
  return seen;
}

// The standard output of a shell command (the outside tools the tests read files with).
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t got = 0;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    pclose(pipe);
  }
  return out;
}

// Answers a confirmation box with OK (Yes) or Cancel.
inline bool Confirming(bool Yes, const std::function<void()>& call) {
  return WithDialog<TfrmTimedForm>(call, [Yes](TfrmTimedForm* f) { f->done(Yes ? 1 : 2); });
}

class AdminTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ui = std::make_unique<TUIData>();
    ui->LoadSkin(CurrentSkinFolder());
    SetUIData(std::move(ui));
  }
  static void TearDownTestSuite() { SetUIData(nullptr); }

  void SetUp() override {
    std::filesystem::remove(HomeDir() / "Roles.xml");
    std::filesystem::remove(HomeDir() / "Users.xml");
    roles_ = std::make_unique<TRoleMgr>(HomeDir() / "Roles.xml");
    users_ = std::make_unique<TUserMgr>(HomeDir() / "Users.xml");
    roles_->Load();  // the three built-in roles
    RoleMgr = roles_.get();
    UserMgr = users_.get();
    owner_ = std::make_unique<QWidget>();
    owner_->setGeometry(50, 50, 900, 520);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
    BindNoticeLibrary(0, compat::WidgetHandle(owner_.get()));
    ClearAdminNotice();
  }
  void TearDown() override {
    BindNoticeLibrary(-1, nullptr);
    LoginUser = nullptr;
    RoleMgr = nullptr;
    UserMgr = nullptr;
    owner_.reset();
  }

  // A role of that level with the given rights words (group, word) appended to the roles.
  TRole* AddRole(const std::string& name, int level, std::initializer_list<std::pair<int, uint32_t>> rights = {}) {
    TRole* r = roles_->AddRole();
    r->ID = "ID-" + name;
    r->NAME = name;
    r->LEVEL = static_cast<uint8_t>(level);
    for (const auto& [g, w] : rights) r->SetRight(g, w);
    return r;
  }
  TUser* AddUser(const std::string& name, TRole* role, int level) {
    TUser* u = users_->AddUser();
    u->NAME = name;
    u->Role = role;
    u->INHERIT = role->ID;
    u->LEVEL = static_cast<uint8_t>(level);
    return u;
  }
  // Logs a user of that level in, with a role of his level holding every right of groups 0, 1, 6.
  TUser* Login(int level) {
    TRole* r = AddRole("login" + std::to_string(level), level, {{0, ~0u}, {1, ~0u}, {6, ~0u}});
    LoginUser = AddUser("operator" + std::to_string(level), r, level);
    return LoginUser;
  }
  void SaveAll() {
    ASSERT_TRUE(roles_->Save());
    ASSERT_TRUE(users_->Save());
  }

  std::unique_ptr<TRoleMgr> roles_;
  std::unique_ptr<TUserMgr> users_;
  std::unique_ptr<QWidget> owner_;
};

// A logged-in super administrator and a device tree of two devices in memory: "Gate" at
// 10.0.0.5 with four cameras and "Yard" at 10.0.0.6 with two.
class TreeTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    Login(1);
    TLayer* layer = tree_.AddLayer(true);
    layer->Name = "Centre";
    gate_ = AddDevice(layer, "10.0.0.5", "Gate", 4);
    yard_ = AddDevice(layer, "10.0.0.6", "Yard", 2);
  }
  static TNetDVR* AddDevice(TLayer* layer, const char* host, const char* name, int cameras) {
    TNetDVR* d = layer->AddDevice();
    d->Host = host;
    d->DVRName = name;
    d->ChannelCount = cameras;
    d->User = "viewer";
    d->Pwd = "secret";
    d->Vendor = 1;
    d->CameraNames.assign(static_cast<size_t>(cameras), "");
    return d;
  }
  // The item of a device in a tree view filled from tree_.
  QTreeWidgetItem* DeviceItem(QTreeWidget* view, const TNetDVR* d) const {
    for (QTreeWidgetItemIterator it(view); *it; ++it)
      if (NodeOfItem(tree_, *it) == d) return *it;
    return nullptr;
  }

  TDeviceManager tree_{HomeDir() / "DevData.xml"};
  TNetDVR* gate_ = nullptr;
  TNetDVR* yard_ = nullptr;
};

}  // namespace corvel::test
