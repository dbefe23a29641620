// The remote device dialog of the digital channels: its defaults, the entry's fields, the port
// rules, and the LAN search against the simulator's responder (the device itself answering, one
// device answering twice, a search that never ends before the dialog closes).
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>

#include "plugins/marlin/config/RemoteDeviceDlg.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "plugins/marlin/tests/MarlinTesting.h"

namespace marlin::test {
namespace {

using corvel::test::Until;

QString Text(QWidget* d, int id) {
  return Ctl<QLineEdit>(d, id)->text();
}

class RemoteDeviceTest : public ConfigTest {
 public:
  void TearDown() override {
    SetDialogRunner({});
    ConfigTest::TearDown();
    unsetenv("NETSDK_SEARCH_ENDPOINT");
  }
  // The device "xm" (being configured), "cam" answering twice and "box" once, all on one responder.
  void StartSearchable() {
    Start({}, "[control]\nport = 0\nsearch_port = 0\n" +
                  devsim::testing::XmDeviceConfig("cam", "127.0.0.9", "search_answers = 2\n") +
                  devsim::testing::XmDeviceConfig("box", "127.0.0.10"));
    ASSERT_NE(sim_, nullptr);
    const auto ep = sim_->SearchEndpoint();
    ASSERT_NE(ep.port, 0);
    setenv("NETSDK_SEARCH_ENDPOINT", (ep.address + ":" + std::to_string(ep.port)).c_str(), 1);
  }
  // Runs the dialog for entry (none: a new one after rows) with drive as the user; the dialog is
  // shown first, as its own run shows it.
  bool Run(const RemoteDeviceConfig* entry, int rows, std::function<void(CRemoteDeviceDlg&)> drive) {
    SetDialogRunner([drive](QDialog& d) {
      auto& remote = dynamic_cast<CRemoteDeviceDlg&>(d);
      remote.show();
      drive(remote);
      if (remote.isVisible()) remote.reject();
      return remote.result();
    });
    return dlg_->RemoteDeviceDialog().RunModal(entry, rows);
  }
  RemoteDeviceConfig Config() const {
    RemoteDeviceConfig out{};
    dlg_->RemoteDeviceDialog().GetConfig(&out);
    return out;
  }
  // Searches and waits for the answers to be listed.
  static void Search(CRemoteDeviceDlg& d) {
    Ctl<QPushButton>(&d, 1598)->click();
    EXPECT_TRUE(Until([&] { return Ctl(&d, 1598)->isEnabled(); }, 30000));
  }
  static std::vector<QStringList> Rows(const CRemoteDeviceDlg& d) {
    std::vector<QStringList> rows;
    for (int i = 0; i < d.Results()->topLevelItemCount(); ++i) {
      QStringList r;
      for (int c = 0; c < 5; ++c) r << d.Results()->topLevelItem(i)->text(c);
      rows.push_back(r);
    }
    return rows;
  }
};

Bytes Entry(const RemoteDeviceConfig& c) {
  return Bytes(c.bytes, c.bytes + sizeof c.bytes);
}

TEST_F(RemoteDeviceTest, ANewEntryStartsFromTheDefaultsAndOkFillsItsFields) {
  Start();
  LoginOk();
  ClearLog();
  QStringList types, streams, protocols;
  bool protocol_enabled = true;
  QString caption, name, user, port, channel;
  const bool ok = Run(nullptr, 2, [&](CRemoteDeviceDlg& d) {
    caption = d.windowTitle();
    name = Text(&d, 1595), user = Text(&d, 1002), port = Text(&d, 1001), channel = Text(&d, 1048);
    for (auto [id, list] : {std::pair{1596, &types}, {1101, &streams}, {1597, &protocols}}) {
      auto* c = Ctl<QComboBox>(&d, id);
      for (int i = 0; i < c->count(); ++i) *list << c->itemText(i);
      EXPECT_EQ(c->currentIndex(), 0) << id;
    }
    protocol_enabled = Ctl(&d, 1597)->isEnabled();
    Type(&d, 1048, "4");
    Type(&d, 1046, "192.168.1.64");
    Type(&d, 1049, "secret");
    Ctl<QComboBox>(&d, 1596)->setCurrentIndex(2);
    Ctl<QComboBox>(&d, 1101)->setCurrentIndex(1);
    Ctl<QPushButton>(&d, 1)->click();
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(caption, Tr("DigitalChannel.RemoteChannel"));
  EXPECT_EQ(name, "chConfig3");
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(port, "34567");
  EXPECT_EQ(channel, "1");
  EXPECT_EQ(types, QStringList({Tr("DigitalChannel.IPC"), Tr("DigitalChannel.DVR"), Tr("DigitalChannel.HVR")}));
  EXPECT_EQ(streams, QStringList({Tr("Desktop.MainStream"), Tr("Desktop.ExtStream")}));
  EXPECT_EQ(protocols, QStringList({Tr("DigitalChannel.TCP")}));
  EXPECT_FALSE(protocol_enabled);
  // Showing it asked the device for its own network record.
  EXPECT_EQ(Exchanges(), std::vector<std::string>{"get 20 -1"});

  Bytes expected(kRemoteDeviceSize, 0);
  SetText(expected, 1, "admin");
  SetText(expected, 65, "secret");
  SetText(expected, 129, "192.168.1.64");
  SetI32(expected, 264, 34567);
  SetI32(expected, 268, 3);  // channel 4 is stored as 3
  SetText(expected, 276, "chConfig3");
  SetI32(expected, 340, 2);
  SetI32(expected, 344, 1);
  EXPECT_EQ(Entry(Config()), expected);
}

TEST_F(RemoteDeviceTest, AnEntryIsShownAndComesBackWhole) {
  Start();
  LoginOk();
  Bytes seed = RandomBlock(kRemoteDeviceSize, 79, 0);
  SetText(seed, 1, "viewer");
  SetText(seed, 65, "pw");
  SetText(seed, 129, "10.0.0.5");
  SetI32(seed, 260, 0);
  SetI32(seed, 264, 8000);
  SetI32(seed, 268, 3);
  SetText(seed, 276, "gate");
  SetI32(seed, 340, 1);
  SetI32(seed, 344, 1);
  RemoteDeviceConfig entry{};
  std::memcpy(entry.bytes, seed.data(), seed.size());

  QStringList shown;
  int type = -1, stream = -1;
  EXPECT_TRUE(Run(&entry, 7, [&](CRemoteDeviceDlg& d) {
    for (int id : {1595, 1002, 1049, 1046, 1001, 1048}) shown << Text(&d, id);
    type = Ctl<QComboBox>(&d, 1596)->currentIndex();
    stream = Ctl<QComboBox>(&d, 1101)->currentIndex();
    Ctl<QPushButton>(&d, 1)->click();
  }));
  EXPECT_EQ(shown, QStringList({"gate", "viewer", "pw", "10.0.0.5", "8000", "4"}));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(stream, 1);
  EXPECT_EQ(Entry(Config()), seed) << "OK without a change gives every byte back";

  // Cancel after changes: the entry as given.
  EXPECT_FALSE(Run(&entry, 7, [&](CRemoteDeviceDlg& d) {
    Type(&d, 1048, "9");
    Type(&d, 1002, "other");
    Ctl<QPushButton>(&d, 2)->click();
  }));
  EXPECT_EQ(Entry(Config()), seed);

  // A type the list does not have stays as it was; a 100-character name keeps its first 63.
  SetI32(seed, 340, 7);
  std::memcpy(entry.bytes, seed.data(), seed.size());
  EXPECT_TRUE(Run(&entry, 0, [&](CRemoteDeviceDlg& d) {
    Type(&d, 1595, QString(100, 'n'));
    Ctl<QPushButton>(&d, 1)->click();
  }));
  const Bytes after = Entry(Config());
  EXPECT_EQ(I32(after, 340), 7);
  EXPECT_EQ(GetText(after, 276, 64), QString(63, 'n'));
  EXPECT_TRUE(OnlyChangedIn(seed, after, {{276, 64}}));
}

TEST_F(RemoteDeviceTest, PortAndChannelRules) {
  Start();
  LoginOk();
  struct Case {
    const char* typed;
    const char* while_typing;  // after the change rule
    const char* after_leaving;
  };
  std::vector<QString> typing, leaving;
  const Case cases[] = {{"70000", "65535", "65535"}, {"0", "0", "34567"}, {"", "", "34567"},
                        {"65535", "65535", "65535"}, {"1", "1", "1"},     {"99999999999999999999", "65535", "65535"}};
  Run(nullptr, 0, [&](CRemoteDeviceDlg& d) {
    auto* port = Ctl<QLineEdit>(&d, 1001);
    for (const Case& k : cases) {
      port->setText(k.typed);
      typing.push_back(port->text());
      QFocusEvent out(QEvent::FocusOut);
      QApplication::sendEvent(port, &out);
      leaving.push_back(port->text());
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(typing[i], cases[i].while_typing) << cases[i].typed;
    EXPECT_EQ(leaving[i], cases[i].after_leaving) << cases[i].typed;
  }

  // A remote channel below 1 keeps the dialog open with the range message; a port typed without
  // leaving its edit follows the same rule on OK.
  std::vector<bool> open_after;
  EXPECT_TRUE(Run(nullptr, 0, [&](CRemoteDeviceDlg& d) {
    for (const char* channel : {"0", ""}) {
      Type(&d, 1048, channel);
      Ctl<QPushButton>(&d, 1)->click();
      open_after.push_back(d.isVisible());
    }
    Type(&d, 1048, "1");
    Type(&d, 1001, "0");
    Ctl<QPushButton>(&d, 1)->click();
  }));
  EXPECT_EQ(open_after, (std::vector<bool>{true, true}));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Please enter a number between 1 and 2147483647.");
  const Bytes e = Entry(Config());
  EXPECT_EQ(I32(e, 268), 0);
  EXPECT_EQ(I32(e, 264), 34567);
}

TEST_F(RemoteDeviceTest, SearchListsEachOtherDeviceOnce) {
  StartSearchable();
  LoginOk();
  std::vector<QStringList> first, second;
  QString address, port;
  EXPECT_TRUE(Run(nullptr, 0, [&](CRemoteDeviceDlg& d) {
    Search(d);
    first = Rows(d);
    Shot(&d, "remote-device.png");
    Search(d);  // a second search lists anew, numbered from 1 again
    second = Rows(d);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    auto* results = d.Results();
    if (results->topLevelItemCount() < 2) return;
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                      results->visualItemRect(results->topLevelItem(1)).center());
    address = Text(&d, 1046);
    port = Text(&d, 1001);
    Ctl<QPushButton>(&d, 1)->click();
  }));
  const QString cam = QString::number(sim_->DeviceEndpoint("cam")->port),
                box = QString::number(sim_->DeviceEndpoint("box")->port);
  // "cam" answered twice, "xm" (the device configured) is not listed.
  const std::vector<QStringList> expected = {{"1", "cam", "00:12:7f:00:00:09", "127.0.0.9", cam},
                                             {"2", "box", "00:12:7f:00:00:0a", "127.0.0.10", box}};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  EXPECT_EQ(LogLines("search answered").size(), 2u) << "xm answered each probe";
  EXPECT_EQ(address, "127.0.0.10");
  EXPECT_EQ(port, box);
  const Bytes e = Entry(Config());
  EXPECT_EQ(GetText(e, 129, 128), "127.0.0.10");
  EXPECT_EQ(QString::number(I32(e, 264)), box);

  // A short own record is not taken, and without a login it is not asked for: the device is
  // then listed like any other.
  Control("fault xm 20 -1 short=143");
  std::vector<QStringList> short_record, logged_out;
  Run(nullptr, 0, [&](CRemoteDeviceDlg& d) {
    Search(d);
    short_record = Rows(d);
  });
  ASSERT_EQ(short_record.size(), 3u);
  EXPECT_EQ(short_record[0][3], "127.0.0.3");
  ASSERT_TRUE(dlg_->Logout());
  Control("clear xm");
  Run(nullptr, 0, [&](CRemoteDeviceDlg& d) {
    Search(d);
    logged_out = Rows(d);
  });
  EXPECT_EQ(logged_out.size(), 3u);
}

// Closed in the middle of a search: the cursor comes back at once, a new opening waits for the
// running search instead of starting another, and the configuration window goes while it runs.
TEST_F(RemoteDeviceTest, ClosingDuringASearch) {
  SilentResponder silent;
  ASSERT_NE(silent.port, 0);
  setenv("NETSDK_SEARCH_ENDPOINT", silent.Endpoint().c_str(), 1);
  Start();
  LoginOk();
  bool searching = false, disabled = false, waiting_cursor = false;
  Run(nullptr, 0, [&](CRemoteDeviceDlg& d) {
    Ctl<QPushButton>(&d, 1598)->click();
    searching = d.Searching();
    disabled = !Ctl(&d, 1598)->isEnabled();
    waiting_cursor = QApplication::overrideCursor() != nullptr;
    Ctl<QPushButton>(&d, 2)->click();
  });
  EXPECT_TRUE(searching);
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(waiting_cursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  bool reopened_disabled = false;
  Run(nullptr, 0, [&](CRemoteDeviceDlg& d) { reopened_disabled = !Ctl(&d, 1598)->isEnabled(); });
  EXPECT_TRUE(reopened_disabled) << "the search of the first opening still runs";
  EXPECT_TRUE(dlg_->RemoteDeviceDialog().Searching());
  dlg_.reset();  // waits for the search (bounded by its 5 s)
}

}  // namespace
}  // namespace marlin::test
