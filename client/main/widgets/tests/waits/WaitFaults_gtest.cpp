// What a wait returns into stays: a device moved to another address or port and then deleted
// takes its cells with it; of two entries with one address, deleting either leaves the other's
// cell streaming; the parameter page's test mail and the picture page's search, left by a page button
// while they wait, end on their live page and the switch follows (a use after free before, which
// AddressSanitizer reports).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QPointer>
#include <QSpinBox>
#include <atomic>
#include <thread>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/unLocalCfg.h"
#include "client/core/FileIndex.h"
#include "client/main/widgets/tests/waits/WaitsFixture.h"
#include "client/playback/widgets/unPicView.h"
#include "testbed/peers/ScriptPeer.h"

namespace {

using namespace corvel::test::waits;
using corvel::mainwnd::kPagePictures;
using corvel::mainwnd::kPagePreview;
using corvel::mainwnd::kPageSetup;

// A mail server slow to answer: each connection to port() is held for DelayMs, then relayed
// to the real server at the target port.
class SlowRelay {
 public:
  SlowRelay(int target, int delay_ms) : target_(target), delay_ms_(delay_ms) {
    for (int i = 0; i < 2000 && listen_ < 0; ++i) {
      const int port = 20000 + (getpid() * 11 + i * 17) % 9000;  // the page's port field: up to 30000
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0) {
        listen_ = fd;
        port_ = port;
      } else {
        close(fd);
      }
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowRelay() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      for (int waited = 0; waited < delay_ms_ && !stop_; waited += 10) usleep(10000);
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Pipe(client, server);
      close(server);
      close(client);
    }
  }
  void Pipe(int a, int b) {
    char buf[4096];
    for (int idle = 0; !stop_ && idle < 3000;) {  // bounded: 30 s without a byte ends it
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      const int n = poll(p, 2, 10);
      if (n <= 0) {
        ++idle;
        continue;
      }
      idle = 0;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = read(p[i].fd, buf, sizeof buf);
        if (got <= 0 || write(i == 0 ? b : a, buf, static_cast<size_t>(got)) != got) return;
      }
    }
  }
  int target_;
  int delay_ms_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WaitFaults : public WaitsWindow, public ::testing::WithParamInterface<bool> {};

// The device page moves the shown device to another address (or only another port) where nobody
// answers, then deletes it. Before, its cell stayed open on a reader of the old address (the
// delete looked for cells by address), and a click on the cell selected a freed tree node.
TEST_P(WaitFaults, AMovedDeviceTakesItsCellsWhenItIsDeleted) {
  const bool only_port = GetParam();
  Make(4);
  WaitOnline();
  TNetDVRDataBase* shown = Show(Camera(1));
  ASSERT_NE(shown, nullptr);
  const int cell = static_cast<corvel::TChannel*>(shown->Cell)->id();
  TfrmDeviceSetup* page = OpenDevicePage();
  ASSERT_NE(page, nullptr);
  const int nobody = corvel::test::FreeLoopbackPort();
  ModifyAddress(page, QStringLiteral("nvr"), only_port ? std::string() : "127.0.0.9", only_port ? nobody : 0);
  corvel::TNetDVR* d =
      window_->DeviceTreeData()->FindDevice(only_port ? ep_.address : "127.0.0.9", only_port ? nobody : ep_.port);
  ASSERT_NE(d, nullptr) << "the modify did not land";
  // The shown camera is opened again, on the new address.
  TNetDVRDataBase* again = window_->ReaderOfCell(cell);
  ASSERT_NE(again, nullptr) << "the moved device's camera was not opened again";
  EXPECT_EQ(window_->GUIDOfReader(again), d->GUID);
  EXPECT_EQ(again->Channel, 1);
  const std::string guid = d->GUID;

  Delete(page, QStringLiteral("nvr"));
  EXPECT_EQ(window_->DeviceTreeData()->FindNode(guid), nullptr);
  EXPECT_EQ(window_->ReaderOfCell(cell), nullptr) << "the deleted device's cell stayed open";
  EXPECT_TRUE(CellsInStep());
  EXPECT_TRUE(Until([&] { return SimSessions() == 0; }, 20000)) << "a session is left on the simulator";
  // A click where the cell was returns, and selects nothing that is gone.
  window_->SwitchPage(nullptr, kPagePreview);
  window_->DeviceTree()->setCurrentItem(nullptr);
  window_->PreviewMouseDown(window_->Frame()->GetChannel(cell), Qt::LeftButton, 5, 5);
  EXPECT_EQ(window_->DeviceTree()->currentItem(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Moves, WaitFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnlyThePort" : "TheAddress");
                         });

// Two entries name one NVR (nothing refuses that): deleting either closes its cells only, ends its
// own session only, and the other's shown camera keeps streaming. Before, the second entry's cell
// read through the first entry's session (the stream found by address): deleting the first ended
// its stream, and the cell stayed open and black.
class TwinEntries : public WaitsWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(TwinEntries, DeletingEitherLeavesTheOthersCellStreaming) {
  const bool delete_first = GetParam();
  WriteTree(DeviceEntry("5E1D2C3B4A5948576655443322110099", "nvr", ep_.address, ep_.port) +
            DeviceEntry("6F2E3D4C5B6A59687766554433221100", "twin", ep_.address, ep_.port));
  window_ = std::make_unique<corvel::TfrmMain>(corvel::MainStart{});
  window_->resize(1200, 800);
  window_->show();
  ASSERT_TRUE(window_->LoggedIn());
  ASSERT_TRUE(Until([&] { return SimSessions() == 2; }, 30000)) << "both entries log in";
  const QString gone_name = delete_first ? QStringLiteral("nvr") : QStringLiteral("twin");
  const std::string kept_name = delete_first ? "twin" : "nvr";
  TNetDVRDataBase* gone = Show(window_->CameraNode(gone_name.toStdString(), 0));
  TNetDVRDataBase* kept = Show(window_->CameraNode(kept_name, 1));
  ASSERT_TRUE(gone != nullptr && kept != nullptr);
  EXPECT_NE(window_->GUIDOfReader(gone), window_->GUIDOfReader(kept)) << "both cells on one entry's session";
  EXPECT_NE(kept->Session, gone->Session);
  const int gone_cell = static_cast<corvel::TChannel*>(gone->Cell)->id();
  const int kept_cell = static_cast<corvel::TChannel*>(kept->Cell)->id();
  // The camera's marks are its entry's: the other entry's same camera is not among them.
  EXPECT_EQ(window_->CellsOfCamera(window_->GUIDOfReader(kept), 1), std::vector<int>{kept_cell});
  EXPECT_TRUE(window_->CellsOfCamera(window_->GUIDOfReader(gone), 1).empty());

  TfrmDeviceSetup* page = OpenDevicePage();
  ASSERT_NE(page, nullptr);
  Delete(page, gone_name);
  EXPECT_EQ(window_->ReaderOfCell(gone_cell), nullptr) << "the deleted entry's cell stayed open";
  EXPECT_EQ(window_->ReaderOfCell(kept_cell), kept) << "the other entry's cell was closed";
  EXPECT_TRUE(CellsInStep());
  EXPECT_TRUE(Until([&] { return SimSessions() == 1; }, 20000)) << "the sessions are not one";
  // The kept cell still gets data, several seconds on: its stream is its own entry's, open on
  // the simulator.
  for (int look = 0; look < 3; ++look) {
    const uint32_t since = kept->LastDataTick;
    EXPECT_TRUE(Until([&] { return kept->LastDataTick != since; }, 3000))
        << "the kept cell got no data " << look << " s after the delete";
    Until([] { return false; }, 1000);
  }
  EXPECT_NE(sim_->Control("state dvr").find("streams=1"), std::string::npos) << sim_->Control("state dvr");
  window_->SwitchPage(nullptr, kPagePreview);
  window_->PreviewMouseDown(window_->Frame()->GetChannel(kept_cell), Qt::LeftButton, 5, 5);
  EXPECT_EQ(window_->DeviceTree()->currentItem(), window_->CameraNode(kept_name, 1));
}

INSTANTIATE_TEST_SUITE_P(Entries, TwinEntries, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TheFirstDeleted" : "TheSecondDeleted");
                         });

// The test mail's server answers after 3 s; at 0.5 s the operator presses the preview page's
// button. The send ends on its page, which says what became of the mail; then the page is left.
TEST_F(WaitsWindow, ATestMailLeftByAPageButtonEndsOnItsPageAndTellsTheOperator) {
  corvel::testbed::SmtpPeer::Options o;
  o.user = "ops@corvel.test";
  o.password = "Mail-Pa55";
  o.plain_auth = true;
  corvel::testbed::SmtpPeer peer(corvel::test::BinDir(), HomeDir() / "smtp", o);
  ASSERT_TRUE(peer.Start()) << peer.error();
  SlowRelay slow(peer.port(), 3000);
  ASSERT_NE(slow.port(), 0);
  Make(4);
  window_->SwitchPage(nullptr, kPageSetup);
  QPointer<TfrmAllSetup> hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_TRUE(hub);
  hub->OpenPage(TfrmAllSetup::Param);
  QPointer<TfrmLocalCfg> page = dynamic_cast<TfrmLocalCfg*>(hub->PageWidget(TfrmAllSetup::Param));
  ASSERT_TRUE(page);
  const auto set = [&](const char* key, const char* text) {
    static_cast<QLineEdit*>(page->Control(key))->setText(QString::fromUtf8(text));
  };
  set("MailAddr", "127.0.0.1");
  static_cast<QSpinBox*>(page->Control("MailPort"))->setValue(slow.port());
  set("MailUser", "ops@corvel.test");
  set("MailPassword", "Mail-Pa55");
  set("MailRecvAddr", "guard@corvel.test");
  set("MailRecvUser", "Night shift");
  corvel::ClearAdminNotice();
  bool alive_after_press = false;
  QTimer::singleShot(500, window_.get(), [&] {
    window_->SwitchPage(nullptr, kPagePreview);
    alive_after_press = !page.isNull();
  });
  const int result = page->btnTestMailClick();
  EXPECT_TRUE(alive_after_press) << "the page was freed under its wait";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(corvel::LastAdminNotice(), "Mail send success!") << "the operator was not told";
  EXPECT_EQ(window_->CurrentPage(), kPageSetup);
  EXPECT_TRUE(Until([&] { return window_->CurrentPage() == kPagePreview; }, 10000)) << "the button was lost";
  EXPECT_FALSE(hub) << "the hub was not freed on leaving";
  EXPECT_TRUE(Until([&] { return !peer.Messages().empty(); }));
}

// The picture page lists 25 pictures (more than 20: the list waits 1 s with the overlay); at
// 0.3 s the operator presses the preview page's button.
TEST_F(WaitsWindow, APictureSearchLeftByAPageButtonEndsOnItsPage) {
  MakePictures(25);
  Make(4);
  window_->SwitchPage(nullptr, kPagePictures);
  QPointer<corvel::TfrmPicView> page = dynamic_cast<corvel::TfrmPicView*>(window_->PageWindow());
  ASSERT_TRUE(page);
  bool alive_after_press = false;
  QTimer::singleShot(300, window_.get(), [&] {
    window_->SwitchPage(nullptr, kPagePreview);
    alive_after_press = !page.isNull();
  });
  page->Search(false);
  EXPECT_TRUE(alive_after_press) << "the page was freed under its wait";
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lvImage->topLevelItemCount(), 25);
  EXPECT_TRUE(Until([&] { return window_->CurrentPage() == kPagePreview; }, 10000)) << "the button was lost";
  EXPECT_FALSE(page) << "the page was not freed on leaving";
}

}  // namespace
