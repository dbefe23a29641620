// Tab 11 against the simulator: the digital channels' records with their remote devices, the
// channel modes and the status list; what is sent after failed reads, and the save's outcomes.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "plugins/marlin/config/DigitalChannelPage.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"

namespace marlin::test {
namespace {

struct Device {
  const char* name;
  const char* address;
  uint8_t tour = 0;
};

constexpr size_t kEntryAt = 20, kEntry = 604;
size_t EntryAt(size_t j) {
  return kEntryAt + j * kEntry;
}

// A channel's record: random bytes, sound flags, the devices at the given entries (the others
// free).
Bytes Record79(int32_t channel, int32_t mode, int32_t selected, const std::vector<std::pair<size_t, Device>>& devices) {
  Bytes b = RandomBlock(19356, 79, channel);
  b[0] = 1;
  SetI32(b, 4, mode);
  SetI32(b, 8, 30);
  SetI32(b, 12, selected);
  b[16] = 1;
  for (size_t j = 0; j < 32; ++j) b[EntryAt(j) + 129] = 0;
  for (const auto& [j, d] : devices) {
    const size_t at = EntryAt(j);
    b[at] = d.tour;
    SetText(b, at + 129, d.address);
    SetText(b, at + 276, d.name);
    SetI32(b, at + 264, 34567);
    SetI32(b, at + 268, static_cast<int32_t>(j));
    SetI32(b, at + 340, 1);
  }
  return b;
}

std::vector<std::pair<size_t, Device>> Three(uint8_t tour_a = 0) {
  return {{0, {"A", "10.0.0.1", tour_a}}, {1, {"B", "10.0.0.2"}}, {2, {"C", "10.0.0.3"}}};
}

std::string Name(const Bytes& b, size_t j) {
  return reinterpret_cast<const char*>(b.data() + EntryAt(j) + 276);
}

Bytes Modes103(int32_t count, int32_t in_use) {
  Bytes b = RandomBlock(2056, 103, -1);
  SetI32(b, 0, count);
  SetI32(b, 2052, in_use);
  for (size_t r = 0; r < 32; ++r)
    for (size_t k = 0; k < 4; ++k) {
      b[4 + r * 64 + k] = static_cast<uint8_t>(r * 10 + k);             // digital D1 .. 1080P
      b[4 + r * 64 + 32 + k] = static_cast<uint8_t>(100 + r * 10 + k);  // virtual D1 .. 1080P
    }
  return b;
}

class DigitalTest : public ConfigTest {
 public:
  void TearDown() override {
    SetDialogRunner({});
    ConfigTest::TearDown();
  }
  CDigitalChannelPage* Open(int channels = 3) {
    Start("ip_channels = " + std::to_string(channels) + "\n");
    LoginOk();
    dlg_->SelectTab(11);
    return Page<CDigitalChannelPage>(11);
  }
  // The remote-device dialog answered by the test: the name it opened with is kept, the name
  // and address typed, then OK (or Cancel).
  void AnswerDevice(const QString& name, const QString& address, bool ok = true) {
    SetDialogRunner([this, name, address, ok](QDialog& d) {
      ++dialogs_;
      d.show();
      opened_name_ = Ctl<QLineEdit>(&d, 1595)->text();
      Ctl<QLineEdit>(&d, 1595)->setText(name);
      Ctl<QLineEdit>(&d, 1046)->setText(address);
      Ctl<QPushButton>(&d, ok ? 1 : 2)->click();
      return d.result();
    });
  }
  std::vector<std::string> Exchanges79() const {
    std::vector<std::string> out;
    for (const auto& e : Exchanges())
      if (e.find(" 79 ") != std::string::npos || e.find(" 103 ") != std::string::npos) out.push_back(e);
    return out;
  }
  static QStringList Column(QTreeWidget* list, int column) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
  }
  static std::vector<bool> Checks(QTreeWidget* list) {
    std::vector<bool> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->checkState(0) == Qt::Checked);
    return out;
  }
  static void Save(CDigitalChannelPage* page) { Ctl<QPushButton>(page, 1)->click(); }

  int dialogs_ = 0;
  QString opened_name_;
};

TEST_F(DigitalTest, DeletingTheMiddleOfThreeCompactsAndKeepsTheOtherControls) {
  // Channel 1 single link on C (device 3); channel 2 multi link with A in the tour.
  Seed(79, 0, Record79(0, 0, 3, Three()));
  Seed(79, 1, Record79(1, 1, 0, Three(1)));
  auto* page = Open(2);
  auto* config = page->Config();
  Shot(dlg_.get(), "tab11-devices.png");
  EXPECT_EQ(Column(config->List(), 1), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(Column(config->List(), 2), QStringList(3, Tr("DigitalChannel.DVR")));
  EXPECT_EQ(Column(config->List(), 4), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(Checks(config->List()), (std::vector<bool>{false, false, true}));
  Ctl<QCheckBox>(config, 1600)->setChecked(false);
  config->List()->topLevelItem(1)->setSelected(true);
  Ctl<QPushButton>(config, 1591)->click();
  EXPECT_EQ(Column(config->List(), 1), (QStringList{"A", "C"}));
  EXPECT_EQ(Column(config->List(), 0), (QStringList{"1", "2"}));
  // C is still the single link's device, now as device 2; the sync box kept its edit.
  EXPECT_EQ(Checks(config->List()), (std::vector<bool>{false, true}));
  EXPECT_FALSE(Ctl<QCheckBox>(config, 1600)->isChecked());

  // Multi link: a check given before the delete stays with its device.
  Choose(config, 1239, "2");
  EXPECT_EQ(Checks(config->List()), (std::vector<bool>{true, false, false}));
  config->List()->topLevelItem(2)->setCheckState(0, Qt::Checked);
  config->List()->topLevelItem(0)->setSelected(true);
  Ctl<QPushButton>(config, 1591)->click();
  EXPECT_EQ(Column(config->List(), 1), (QStringList{"B", "C"}));
  EXPECT_EQ(Checks(config->List()), (std::vector<bool>{false, true}));

  Save(page);
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  const Bytes b0 = Stored(79, 0), b1 = Stored(79, 1);
  EXPECT_EQ(Name(b0, 0), "A");
  EXPECT_EQ(Name(b0, 1), "C");
  EXPECT_EQ(b0[EntryAt(2) + 129], 0);  // entry 2 free
  EXPECT_TRUE(std::all_of(b0.begin() + EntryAt(2), b0.begin() + EntryAt(3), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(I32(b0, 12), 2);
  EXPECT_EQ(b0[16], 0);
  // Entry 1 now holds C's bytes, all 604 of them; entries 3.. are untouched.
  const Bytes& seed0 = seeds_[{79, 0}];
  EXPECT_TRUE(std::equal(b0.begin() + EntryAt(1), b0.begin() + EntryAt(2), seed0.begin() + EntryAt(2)));
  EXPECT_TRUE(std::equal(b0.begin() + EntryAt(3), b0.end(), seed0.begin() + EntryAt(3)));
  EXPECT_EQ(Name(b1, 0), "B");
  EXPECT_EQ(Name(b1, 1), "C");
  EXPECT_EQ(b1[EntryAt(0)], 0);
  EXPECT_EQ(b1[EntryAt(1)], 1);
}

TEST_F(DigitalTest, LinkModesSelectionAndTourTime) {
  Seed(79, 0, Record79(0, 0, 1, Three()));
  auto* page = Open(1);
  auto* config = page->Config();
  auto* list = config->List();
  EXPECT_FALSE(Ctl(config, 1044)->isVisibleTo(config));
  // Single link: checking another row moves the choice; unchecking it leaves none.
  list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, true, false}));
  list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, false, false}));
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);
  // Multi link: the tour time and the tour flags.
  Choose(config, 1601, Tr("DigitalChannel.MulLink"));
  auto* tour = Ctl<QLineEdit>(config, 1044);
  EXPECT_TRUE(tour->isVisibleTo(config));
  EXPECT_EQ(tour->text(), "30");
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, false, false}));
  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
  tour->clear();
  QTest::keyClicks(tour, "700");
  EXPECT_EQ(tour->text(), "600");
  tour->setText("5");
  emit tour->editingFinished();
  EXPECT_EQ(tour->text(), "10");
  // Unchecking the enable box turns the device controls off.
  Ctl<QCheckBox>(config, 1241)->setChecked(false);
  for (int id : {1600, 1601, 1589, 1590, 1591}) EXPECT_FALSE(Ctl(config, id)->isEnabled()) << id;
  Ctl<QCheckBox>(config, 1241)->setChecked(true);
  Save(page);
  const Bytes b = Stored(79, 0);
  EXPECT_EQ(I32(b, 4), 1);
  EXPECT_EQ(I32(b, 8), 10);
  EXPECT_EQ(I32(b, 12), 3);
  EXPECT_EQ(b[EntryAt(0)], 1);
  EXPECT_EQ(b[EntryAt(1)], 0);
  // The reload shows what the device kept.
  EXPECT_EQ(Ctl<QComboBox>(config, 1601)->currentIndex(), 1);
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, false, false}));
}

TEST_F(DigitalTest, SwitchingSubTabsShowsChannelOneAgainWithoutTheEdits) {
  Seed(79, 0, Record79(0, 0, 0, Three()));
  Seed(79, 1, Record79(1, 0, 0, {}));
  auto* page = Open(2);
  auto* config = page->Config();
  Ctl<QCheckBox>(config, 1600)->setChecked(false);
  page->SubTabs()->setCurrentIndex(2);
  page->SubTabs()->setCurrentIndex(0);
  EXPECT_TRUE(Ctl<QCheckBox>(config, 1600)->isChecked());
  Choose(config, 1239, "2");
  EXPECT_EQ(config->List()->topLevelItemCount(), 0);
  page->SubTabs()->setCurrentIndex(1);
  page->SubTabs()->setCurrentIndex(0);
  EXPECT_EQ(Ctl<QComboBox>(config, 1239)->currentIndex(), 0);
  EXPECT_EQ(config->List()->topLevelItemCount(), 3);
}

TEST_F(DigitalTest, AddAndEditThroughTheRemoteDeviceDialog) {
  // 31 devices: the 32nd fits, then Add is refused (the record has no room for a 33rd).
  std::vector<std::pair<size_t, Device>> many;
  std::vector<std::string> names(31);
  for (size_t j = 0; j < 31; ++j) {
    names[j] = "D" + std::to_string(j);
    many.push_back({j, {names[j].c_str(), "10.1.1.1"}});
  }
  Seed(79, 0, Record79(0, 0, 0, many));
  auto* page = Open(1);
  auto* config = page->Config();
  AnswerDevice("Cancelled", "10.9.9.9", false);
  Ctl<QPushButton>(config, 1590)->click();
  EXPECT_EQ(config->List()->topLevelItemCount(), 31);
  AnswerDevice("Last", "10.2.2.2");
  Ctl<QPushButton>(config, 1590)->click();
  EXPECT_EQ(opened_name_, "chConfig32");
  EXPECT_EQ(config->List()->topLevelItemCount(), 32);
  EXPECT_EQ(config->List()->topLevelItem(31)->text(1), "Last");
  EXPECT_FALSE(Ctl(config, 1590)->isEnabled());
  config->Add();
  EXPECT_EQ(dialogs_, 2);
  // A double click edits that row's entry.
  AnswerDevice("Changed", "10.3.3.3");
  emit config->List()->itemDoubleClicked(config->List()->topLevelItem(4), 0);
  EXPECT_EQ(opened_name_, "D4");
  EXPECT_EQ(config->List()->topLevelItem(4)->text(3), "10.3.3.3");
  Save(page);
  const Bytes b = Stored(79, 0);
  EXPECT_EQ(Name(b, 31), "Last");
  EXPECT_EQ(Name(b, 4), "Changed");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + EntryAt(31) + 129), "10.2.2.2");
  EXPECT_EQ(b.size(), 19356u);
  EndCase();

  // Entries with a hole (A at 0, B at 2), B the single link's device 2: the new one goes after
  // B and B stays device 2.
  NewCase();
  Seed(79, 0, Record79(0, 0, 2, {{0, {"A", "10.0.0.1"}}, {2, {"B", "10.0.0.2"}}}));
  page = Open(1);
  AnswerDevice("N", "10.0.0.9");
  Ctl<QPushButton>(page->Config(), 1590)->click();
  EXPECT_EQ(opened_name_, "chConfig3");
  EXPECT_EQ(Column(page->Config()->List(), 1), (QStringList{"A", "B", "N"}));
  EXPECT_EQ(Checks(page->Config()->List()), (std::vector<bool>{false, true, false}));
  Save(page);
  const Bytes h = Stored(79, 0);
  EXPECT_EQ(Name(h, 1), "B");
  EXPECT_EQ(Name(h, 2), "N");
  EXPECT_EQ(I32(h, 12), 2);
}

TEST_F(DigitalTest, OnlyWhatWasReadIsSent) {
  for (int ch = 0; ch < 3; ++ch) Seed(79, ch, Record79(ch, 0, 0, Three()));
  Seed(103, -1, Modes103(2, 0));
  Start("ip_channels = 3\n");
  LoginOk();
  ASSERT_EQ(Control("fault xm 79 1 result=-11402"), "ok");
  ASSERT_EQ(Control("fault xm 103 -1 short=2000"), "ok");
  dlg_->SelectTab(11);
  auto* page = Page<CDigitalChannelPage>(11);
  auto* config = page->Config();
  // Channel 2 was not read: it shows nothing that could be edited, and is not sent.
  Choose(config, 1239, "2");
  EXPECT_FALSE(Ctl(config, 1241)->isEnabled());
  EXPECT_EQ(config->List()->topLevelItemCount(), 0);
  ClearLog();
  Save(page);
  EXPECT_EQ(Exchanges79(),
            (std::vector<std::string>{"set 79 0", "set 79 2", "get 79 0", "get 79 1", "get 79 2", "get 103 -1"}));
  // Saved; the load after the save misses the same blocks again and says so.
  ASSERT_GE(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[boxes_.size() - 2].text, TranslateKey("Error.SaveSuccess"));
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.GetConfigFail"));
  // The mode list was not read: its OK is off.
  page->SubTabs()->setCurrentIndex(1);
  EXPECT_FALSE(Ctl(page, 1)->isEnabled());
  page->SubTabs()->setCurrentIndex(2);
  EXPECT_TRUE(Ctl(page, 1)->isEnabled());
  // Refreshed once the device answers: channel 2 and the modes count again.
  ASSERT_EQ(Control("fault xm 79 1 clear"), "ok");
  ASSERT_EQ(Control("fault xm 103 -1 clear"), "ok");
  Ctl<QPushButton>(page, 1594)->click();
  page->SubTabs()->setCurrentIndex(1);
  EXPECT_TRUE(Ctl(page, 1)->isEnabled());
  EXPECT_EQ(page->Modes()->List()->topLevelItemCount(), 2);
  page->SubTabs()->setCurrentIndex(0);
  Choose(config, 1239, "2");
  EXPECT_TRUE(Ctl(config, 1241)->isEnabled());
  EXPECT_EQ(config->List()->topLevelItemCount(), 3);
  EndCase();

  // No channel read: OK off on the first sub-tab; logged out: off everywhere.
  NewCase();
  Start("ip_channels = 1\n");
  LoginOk();
  ASSERT_EQ(Control("fault xm 79 0 short=100"), "ok");
  dlg_->SelectTab(11);
  page = Page<CDigitalChannelPage>(11);
  EXPECT_FALSE(Ctl(page, 1)->isEnabled());
  page->SubTabs()->setCurrentIndex(1);
  EXPECT_TRUE(Ctl(page, 1)->isEnabled());
  ASSERT_TRUE(dlg_->Logout());
  EXPECT_FALSE(Ctl(page, 1)->isEnabled());
  EXPECT_EQ(page->Modes()->List()->topLevelItemCount(), 0);
  EndCase();

  // A device without digital channels: nothing to edit or send on the first sub-tab.
  NewCase();
  page = Open(0);
  EXPECT_FALSE(Ctl(page, 1)->isEnabled());
  EXPECT_FALSE(Ctl(page->Config(), 1590)->isEnabled());
  EXPECT_EQ(Ctl<QComboBox>(page->Config(), 1239)->count(), 0);
}

TEST_F(DigitalTest, ChannelSaveOutcomes) {
  struct Case {
    const char* fault;
    std::vector<int> answers;
    std::vector<std::string> sets;
    std::vector<std::string> texts;
    bool rebooted;
  };
  // Keys: the texts are compared once the dialog has named its language file.
  const std::string fail = "Error.SetConfigFail", ok = "Error.SaveSuccess", reboot = "ConfigNet.NeedReboot";
  const std::vector<std::string> all = {"set 79 0", "set 79 1", "set 79 2"};
  const Case cases[] = {
      {"fault xm 79 1 write=-11402", {}, all, {fail}, false},
      {"fault xm 79 1 write=-11300", {}, all, {fail}, false},
      {"fault xm 79 1 write=0", {}, all, {fail}, false},
      {"fault xm 79 0 write=-11401", {kIdNo}, all, {reboot, ok}, false},
      // After the restart the session is gone: nothing more is sent and nothing read again.
      {"fault xm 79 0 write=-11401", {kIdYes}, {"set 79 0"}, {reboot}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault + std::string(c.rebooted ? " yes" : ""));
    NewCase();
    for (int ch = 0; ch < 3; ++ch) Seed(79, ch, Record79(ch, 0, 0, Three()));
    auto* page = Open(3);
    ASSERT_EQ(Control(c.fault), "ok");
    ClearLog();
    answers_ = c.answers;
    Save(page);
    std::vector<std::string> sets, texts;
    for (const auto& e : Exchanges79())
      if (e.rfind("set", 0) == 0) sets.push_back(e);
    for (const Box& b : boxes_) texts.push_back(b.text);
    std::vector<std::string> expected;
    for (const auto& key : c.texts) expected.push_back(TranslateKey(key));
    EXPECT_EQ(sets, c.sets);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(LogLines("reboot").size(), c.rebooted ? 1u : 0u);
    EXPECT_EQ(dlg_->LoginId() == 0, c.rebooted);
    EXPECT_EQ(Exchanges79().size(), c.rebooted ? 1u : 7u);  // the sets, then the reload
    EndCase();
  }
}

TEST_F(DigitalTest, ModeRowsAreOneChoiceAndSaveTheirOutcome) {
  Seed(103, -1, Modes103(3, 1));
  auto* page = Open(1);
  page->SubTabs()->setCurrentIndex(1);
  auto* list = page->Modes()->List();
  Shot(dlg_.get(), "tab11-modes.png");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // Virtual 1080P .. D1, then digital 1080P .. D1.
  const QStringList row1 = {"", "113", "112", "111", "110", "", "13", "12", "11", "10"};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(list->topLevelItem(1)->text(c), row1[c]) << c;
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, true, false}));
  list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, true, false}));
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, false, true}));
  Save(page);
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  const Bytes b = Stored(103, -1);
  EXPECT_EQ(I32(b, 2052), 2);
  EXPECT_TRUE(OnlyChangedIn(seeds_[{103, -1}], b, {{2052, 4}}));

  const std::string fail = TranslateKey("Error.SetConfigFail");
  for (const auto& [fault, answer, text, rebooted] :
       {std::tuple{"write=-11402", kIdNo, fail, false},
        {"write=0", kIdNo, fail, false},
        {"write=-11401", kIdYes, TranslateKey("ConfigNet.NeedReboot"), true}}) {
    SCOPED_TRACE(fault);
    boxes_.clear();
    answers_ = {answer};
    ASSERT_EQ(Control(std::string("fault xm 103 -1 ") + fault), "ok");
    Save(page);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text);
    EXPECT_EQ(dlg_->LoginId() == 0, rebooted);
  }
  EXPECT_EQ(LogLines("reboot").size(), 1u);
}

TEST_F(DigitalTest, ModeCountsBeyondTheBlockAreClamped) {
  for (const auto& [count, rows] : {std::pair{40, 32}, {-5, 0}, {32, 32}}) {
    SCOPED_TRACE(count);
    NewCase();
    Seed(103, -1, Modes103(count, 31));
    auto* page = Open(1);
    EXPECT_EQ(page->Modes()->List()->topLevelItemCount(), rows);
    EndCase();
  }
}

TEST_F(DigitalTest, StatusRows) {
  auto status = [](size_t records, std::function<void(Bytes&, size_t)> fill) {
    Bytes b(13696, 0);
    for (size_t i = 0; i < records; ++i) {
      const size_t at = i * 214;
      SetText(b, at, ("D" + std::to_string(i + 1)).c_str());
      SetText(b, at + 64, "1080P");
      SetText(b, at + 114, "720P");
      SetText(b, at + 164, "Disconnected");
      fill(b, at);
    }
    return b;
  };
  Seed(102, -1, status(3, [](Bytes& b, size_t at) {
         if (at == 0) {
           SetText(b, at + 64, "Unknown");
           SetText(b, at + 164, "Connected");
         }
         if (at == 214) SetText(b, at + 164, "Odd.Word %s%n");
       }));
  auto* page = Open(1);
  auto* list = page->Status()->List();
  EXPECT_EQ(Column(list, 0), (QStringList{"D1", "D2", "D3"}));
  EXPECT_EQ(list->topLevelItem(0)->text(1), Tr("DigitalChannel.UnKnown"));
  EXPECT_EQ(list->topLevelItem(0)->text(2), "720P");
  // A state word names the key "DigitalChannel.<word>"; without it the word itself.
  EXPECT_EQ(Column(list, 3), (QStringList{QString::fromUtf8("已连接"), "Odd.Word %s%n", QString::fromUtf8("未连接")}));
  EndCase();
  // 64 records: 32 rows.
  NewCase();
  Seed(102, -1, status(64, [](Bytes&, size_t) {}));
  EXPECT_EQ(Open(1)->Status()->List()->topLevelItemCount(), 32);
}

}  // namespace
}  // namespace marlin::test
