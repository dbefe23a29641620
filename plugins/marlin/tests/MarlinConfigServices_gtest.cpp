// The network tabs against the simulated XM device: the service list (tab 14) with its dialogs,
// and the wired network page (tab 4) with the card priority dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <array>
#include <functional>

#include "plugins/marlin/config/NetPages.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"

namespace marlin::test {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Each offered code sets one flag byte at 21 + code, so code 13 sets byte 34. The index is not
// checked against the 144 bytes, which limits codes to 0 through 122.
Bytes Abilities(std::initializer_list<int> codes) {
  Bytes b(144, 0);
  for (int code : codes) b[21 + static_cast<size_t>(code)] = 1;
  return b;
}

// Block 17 with the build time at 192 (year, month, day, -, hour, minute, second words).
Bytes BuiltAt(int y, int mo, int d, int h, int mi, int s) {
  Bytes b(816, 0);
  const std::pair<size_t, int> words[] = {{192, y}, {196, mo}, {200, d}, {208, h}, {212, mi}, {216, s}};
  for (const auto& [at, v] : words) SetI32(b, at, v);
  return b;
}

// Reads a fixed-width text field. strnlen stops at the first NUL or at the width, so a field
// filled to its last byte comes back whole and does not run into the next one. The caller must
// keep at + width inside the block.
std::string Text(const Bytes& b, size_t at, size_t width) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, width));
}

// Drives tab 14 as a user would: Services logs in and shows the page, Open brings up a dialog by
// service code, Ok or Cancel closes it, and Save presses the page's own button. Sets then tells
// which blocks were written. Ok only confirms a dialog's copy; the tests look for the write after
// Save.
class ServicesTest : public ConfigTest {
 public:
  // Logged in with the services of the codes offered; tab 14 shown.
  CNetServicePage* Services(std::initializer_list<int> codes, const std::string& extra = {}) {
    // Start and login follow at once, so a test seeds its other blocks before calling Services.
    // Write faults can still be added afterwards.
    Seed(9, -1, Abilities(codes));
    Start(extra);
    LoginOk();
    dlg_->SelectTab(14);
    return Page<CNetServicePage>(14);
  }
  // Turns a service code into a list row. The two differ because the list leaves out services that
  // are not offered: with rows for codes 0, 4, 13 and 24, code 13 is row 2. A code that is not
  // listed gives -1.
  int Row(CNetServicePage* page, int code) {
    for (int i = 0; i < page->List()->count(); ++i)
      if (page->List()->item(i)->data(Qt::UserRole).toInt() == code) return i;
    return -1;
  }
  // Opens by row but fetches the dialog by code. The dialog exists even when the page declined to
  // show it, so a non-null result does not mean it opened; Opened and isVisible tell that.
  template <class T>
  T* Open(CNetServicePage* page, int code) {
    page->Open(Row(page, code));
    return page->DialogAs<T>(code);
  }
  // Both press the dialog's real buttons by control ID, so the button wiring is tested along with
  // the handlers.
  static void Ok(QWidget* dialog) { Ctl<QPushButton>(dialog, 1)->click(); }
  static void Cancel(QWidget* dialog) { Ctl<QPushButton>(dialog, 2)->click(); }
  void Save(CNetServicePage* page) { Ctl<QPushButton>(page, 1096)->click(); }
  // Returns the logged writes in the order they were sent, such as "set 39 -1". rfind with
  // position 0 is a prefix test, so reads are dropped and a test can compare writes without caring
  // what was read in between.
  std::vector<std::string> Sets() const {
    std::vector<std::string> out;
    for (const auto& e : Exchanges())
      if (e.rfind("set", 0) == 0) out.push_back(e);
    return out;
  }
};

// Every service dialog over a block that could not be read: the failure shown, the dialog not
// opened, and neither its OK nor the page's save sends anything; the device's blocks stay.
TEST_F(ServicesTest, AServiceWhoseBlockWasNotReadIsNeitherOpenedNorSent) {
  std::vector<const NetService*> services;
  // Takes the services that have both a dialog and a block. The lookup may return null for a code,
  // hence the test on s before its fields are used.
  for (int code = 0; code < kServiceCodes; ++code)
    if (const NetService* s = CNetServicePage::Service(code); s && s->make && s->block) services.push_back(s);
  // This count must agree with the list of 21 codes given to Abilities below. A service gaining a
  // dialog and a block needs both changed, or it would have no row to open.
  ASSERT_EQ(services.size(), 21u);
  for (const NetService* s : services) Seed(s->block, -1, RandomBlock(s->size, s->block, -1));
  Seed(9, -1, Abilities({0, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
  Start();
  // The read faults go in before login and before the tab is shown, so no earlier successful read
  // can leave good data behind.
  for (const NetService* s : services)
    ASSERT_EQ(Control("fault xm " + std::to_string(s->block) + " -1 read=-10005"), "ok");
  // Taken from the device after seeding, to be compared byte for byte once OK and the page's save
  // have been tried.
  std::vector<Bytes> before;
  for (const NetService* s : services) before.push_back(Stored(s->block, -1));
  LoginOk();
  dlg_->SelectTab(14);
  auto* page = Page<CNetServicePage>(14);
  ClearLog();
  for (const NetService* s : services) {
    SCOPED_TRACE(s->key);
    // Cleared for each service so that front() below is the message of this service and not of the
    // one before.
    boxes_.clear();
    ASSERT_GE(Row(page, s->code), 0);
    auto* dialog = Open<CNetServiceDlg>(page, s->code);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(page->Opened(s->code));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.front().text, TranslateKey("Error.GetConfigFail"));
    // OK is pressed on a dialog that was not shown. This must not mark its unread copy for
    // sending, or the save below would overwrite the device's block with it.
    Ok(dialog);
  }
  Save(page);
  EXPECT_EQ(Sets(), std::vector<std::string>{});
  for (size_t i = 0; i < services.size(); ++i) EXPECT_EQ(Stored(services[i]->block, -1), before[i]) << services[i]->key;
}

TEST_F(ServicesTest, ListShowsOfferedServicesWithADialogOrMulticast) {
  // Of these nine codes, 0, 13 and 24 are listed for their dialogs and 4 as multicast; 1, 7, 15,
  // 25 and 48 get no row. The order given here has no effect, since Abilities only sets flags, and
  // the rows come out by rising code.
  auto* page = Services({0, 1, 4, 7, 15, 13, 24, 25, 48});
  std::vector<int> codes;
  for (int i = 0; i < page->List()->count(); ++i) codes.push_back(page->List()->item(i)->data(Qt::UserRole).toInt());
  EXPECT_EQ(codes, (std::vector<int>{0, 4, 13, 24}));
  EXPECT_EQ(page->List()->item(1)->text().toStdString(), TranslateKey("ConfigNet.MulticastConfig"));
  ClearLog();
  // Row 1 is code 4, the multicast entry, and -1 is what Row returns for an unlisted code. Neither
  // may cause any traffic or count as opened.
  page->Open(1);
  page->Open(-1);
  EXPECT_TRUE(Exchanges().empty());
  EXPECT_FALSE(page->Opened(4));
  Shot(dlg_.get(), "tab14-services.png");
}

TEST_F(ServicesTest, FailedServicesAreNamedAndARestartIsOnlyAsked) {
  // E-mail refused with 0, FTP with an error code: both named, after the one failure text.
  Bytes b44(472, 0);
  // A port of 21 is put into the otherwise zero block so that the FTP dialog's OK has a port in
  // range to confirm.
  SetI32(b44, 72, 21);
  Seed(44, -1, b44);
  auto* page = Services({3, 11, 12});
  sim_->Control("fault xm 39 -1 write=0");
  sim_->Control("fault xm 44 -1 write=-11402");
  for (int code : {3, 11, 12}) Ok(Open<CNetServiceDlg>(page, code));
  ClearLog();
  Save(page);
  // The refusal of block 39 does not stop the other two services: all three are sent, and the
  // failures are gathered into one message afterwards.
  EXPECT_EQ(Sets(), (std::vector<std::string>{"set 39 -1", "set 65 -1", "set 44 -1"}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, TranslateKey("Error.SetConfigFail") + TranslateKey("ConfigNet.EmailConfig") + "," +
                                TranslateKey("ConfigNet.FTP"));
  // The save cleared the opened flags: a second save sends nothing.
  ClearLog();
  boxes_.clear();
  Save(page);
  // The flags of the two refused services are cleared as well, so there is nothing left to send
  // and the save reports success. To send them again, the dialogs are opened and confirmed anew,
  // as below.
  EXPECT_TRUE(Sets().empty());
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("Error.SaveSuccess"));

  // -11401 on one service while another fails: only the restart question, then block 47 empty.
  sim_->Control("fault xm 65 -1 write=-11401");
  for (int code : {3, 11}) Ok(Open<CNetServiceDlg>(page, code));
  ClearLog();
  boxes_.clear();
  // The answer is queued before the save, because the question is asked and answered inside it.
  answers_ = {kIdYes};
  Save(page);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::kYesNo);
  EXPECT_EQ(boxes_[0].text, TranslateKey("ConfigNet.NeedReboot"));
  const auto restart = LogLines("set cmd=47");
  ASSERT_EQ(restart.size(), 1u);
  EXPECT_NE(restart[0].find("ch=-1 size=0"), std::string::npos);
  // Unlike the save above, the one that ends in the restart question leaves the opened flags set.
  EXPECT_TRUE(page->Opened(3));
}

TEST_F(ServicesTest, CancelSendsNothingAndNoLoginSavesNothing) {
  auto* page = Services({5, 19});
  Cancel(Open<CNetServiceDlg>(page, 5));
  // A refused range keeps the dialog open and the copy as it was.
  auto* rtsp = Open<CNetRtspDlg>(page, 19);
  const Bytes before = rtsp->Data();
  // Port 0 lies below the range, and the refusal text names the upper bound 65535. Both the
  // Changed flag and the copy are checked, since a half-stored copy would not show in the flag.
  Type(rtsp, 1001, "0");
  Ok(rtsp);
  EXPECT_FALSE(rtsp->Changed());
  EXPECT_EQ(rtsp->Data(), before);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("65535"), std::string::npos);
  Cancel(rtsp);
  ClearLog();
  boxes_.clear();
  Save(page);
  EXPECT_TRUE(Sets().empty());
  // With one dialog cancelled and the other refused and then cancelled, nothing is due, and the
  // save still reports success. The silence after logout below is a different result.
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("Error.SaveSuccess"));
  // Confirmed, then logged out: the save neither sends nor reports success.
  Ok(Open<CNetServiceDlg>(page, 5));
  dlg_->Logout();
  boxes_.clear();
  Save(page);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ServicesTest, WifiGateOffersDhcpFromTheBuildDayAndTheChoiceIsSaved) {
  struct Case {
    Bytes b17;
    bool newer;
  };
  // The two build times are one second apart, on either side of midnight, so the limit is pinned
  // to the start of 22 June 2012 with that moment included.
  const Case cases[] = {{BuiltAt(2012, 6, 22, 0, 0, 0), true}, {BuiltAt(2012, 6, 21, 23, 59, 59), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newer);
    // Each pass starts and logs in afresh with its own blocks, so it is bracketed by NewCase and
    // EndCase.
    NewCase();
    Seed(17, 0, c.b17);
    Bytes b37(132, 0);
    // Byte 66 of block 37 holds the DHCP choice. The 66 in "set 66 -1" below is the Wi-Fi block's
    // number and has nothing to do with this offset.
    b37[66] = 1;
    Seed(37, -1, b37);
    auto* page = Services({13});
    ClearLog();
    auto* wifi = Open<CNetWifiDlg>(page, 13);
    EXPECT_EQ(wifi->NewerDevice(), c.newer);
    EXPECT_EQ(Ctl<QCheckBox>(wifi, 1038)->isVisibleTo(wifi), c.newer);
    if (c.newer) {
      EXPECT_TRUE(Ctl<QCheckBox>(wifi, 1038)->isChecked());
      Ctl<QCheckBox>(wifi, 1038)->click();
    }
    Ok(wifi);
    ClearLog();
    Save(page);
    // The DHCP choice reaches the device with the Wi-Fi block.
    const std::vector<std::string> sets =
        c.newer ? std::vector<std::string>{"set 66 -1", "set 37 -1"} : std::vector<std::string>{"set 66 -1"};
    EXPECT_EQ(Sets(), sets);
    // The newer device had the box unticked, so the byte goes from 1 to 0. On the older one the
    // box is hidden and block 37 is not sent, so the 1 stays.
    EXPECT_EQ(Stored(37, -1).at(66), c.newer ? 0 : 1);
    EndCase();
  }
}

TEST_F(ServicesTest, WifiSubnetCheckSearchAndPick) {
  Bytes b66(284, 0);
  b66[0] = 1;
  SetText(b66, 76, "AES");
  Seed(66, -1, b66);
  Bytes b67(4484, 0);
  // Block 67 is a count followed by entries of 140 bytes: the first starts at 4 and the second at
  // 144. The offsets added below, 36, 44, 76 and 108, are relative to the entry.
  SetI32(b67, 0, 2);
  SetText(b67, 4, "Yard");
  SetI32(b67, 4 + 36, 4);
  SetText(b67, 4 + 44, "x44");
  SetText(b67, 4 + 76, "WEP");
  SetText(b67, 4 + 108, "SHARED");
  SetText(b67, 144, "Hall");
  SetI32(b67, 144 + 36, 9);
  Seed(67, -1, b67);
  auto* page = Services({13});
  auto* wifi = Open<CNetWifiDlg>(page, 13);
  EXPECT_FALSE(Ctl(wifi, 1641)->isVisibleTo(wifi));  // not WEP: no key type
  auto address = [&](const char* ip, const char* mask, const char* gw) {
    Type(wifi, 1610, ip);
    Type(wifi, 1638, mask);
    Type(wifi, 1639, gw);
  };
  address("192.168.1.20", "255.255.255.0", "192.168.2.1");
  Ok(wifi);
  EXPECT_FALSE(wifi->Changed());
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("ConfigNet.SetGatewayFailed"));
  address("192.168.1.20", "255.255.255.0", "192.168.1.1");
  Ok(wifi);
  EXPECT_TRUE(wifi->Changed());
  // The word at 140 is 1 here, where no WEP key type is shown. It becomes 0 further down, after a
  // WEP network is picked and Hex is chosen.
  EXPECT_EQ(I32(wifi->Data(), 140), 1);
  EXPECT_EQ(std::vector<uint8_t>(wifi->Data().begin() + 272, wifi->Data().begin() + 276),
            (std::vector<uint8_t>{192, 168, 1, 20}));

  // Opening again reuses the same dialog object, so the wifi pointer from before stays in use.
  page->Open(Row(page, 13));
  wifi->Search();
  ASSERT_EQ(wifi->List()->topLevelItemCount(), 2);
  // The text comes from the word at 36 in the entry: 4 for the first reads as very good, 9 for the
  // second as no signal.
  EXPECT_EQ(wifi->List()->topLevelItem(0)->text(2).toStdString(), TranslateKey("ConfigNet.VeryGood"));
  EXPECT_EQ(wifi->List()->topLevelItem(1)->text(2).toStdString(), TranslateKey("ConfigNet.NoSignal"));
  // The key is typed before the key type is chosen, so that the clearing checked below has
  // something to remove.
  Type(wifi, 4010, "secret");
  wifi->List()->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(Ctl(wifi, 1641)->isVisibleTo(wifi));
  Choose(wifi, 1641, QString::fromStdString(TranslateKey("ConfigNet.Hex")));
  EXPECT_TRUE(Ctl<QLineEdit>(wifi, 4010)->text().isEmpty());  // a new key type clears the key
  Ok(wifi);
  // Picking a network copies its entry into the Wi-Fi block. The name moves from entry offset 0 to
  // block offset 1, behind the leading byte, while the fields at 44, 76 and 108 keep their
  // offsets.
  const Bytes& b = wifi->Data();
  EXPECT_EQ(I32(b, 140), 0);
  EXPECT_EQ(Text(b, 1, 36), "Yard");
  EXPECT_EQ(Text(b, 76, 32), "WEP");
  EXPECT_EQ(Text(b, 108, 32), "SHARED");
  EXPECT_EQ(Text(b, 44, 32), "x44");
  EXPECT_EQ(I32(b, 40), 0);
}

TEST_F(ServicesTest, EmailReceiversSplitAndJoin) {
  Bytes b39(716, 0);
  for (int k = 0; k < 5; ++k) SetText(b39, 273 + 64 * k, "none");
  // The second slot, at 273 + 64 = 337, is emptied after the loop wrote "none" into all five. The
  // four "none" slots add nothing to the joined text, so the single semicolon expected below comes
  // from this slot alone.
  SetText(b39, 273 + 64, "");
  Seed(39, -1, b39);
  auto* page = Services({3});
  auto* mail = Open<CNetEmailDlg>(page, 3);
  EXPECT_EQ(Ctl<QLineEdit>(mail, 1049)->text(), ";");  // an empty slot is not "none"
  struct Case {
    const char* typed;
    std::vector<std::string> stored;
    bool error;
  };
  // 64 letters would fill the 64-byte slot and leave no room for a NUL, which makes this the
  // shortest length to be refused.
  const std::string long_part(64, 'a');
  // A closing semicolon ends the last receiver and does not start an empty one. Unused slots are
  // filled with "none". With six parts the first five are still stored and the dialog counts as
  // changed, but the error is shown as well.
  const Case cases[] = {
      {"a@x.cn;b@y.cn;", {"a@x.cn", "b@y.cn", "none", "none", "none"}, false},
      {"", {"none", "none", "none", "none", "none"}, false},
      {"1;2;3;4;5;6", {"1", "2", "3", "4", "5"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes_.clear();
    // Opening again lowers the Changed flag left by the previous OK. Without that, the refusal at
    // the end of this test could not be told from an earlier success.
    page->Open(Row(page, 3));
    Type(mail, 1049, c.typed);
    Ok(mail);
    EXPECT_TRUE(mail->Changed());
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(Text(mail->Data(), 273 + 64 * k, 64), c.stored[k]) << k;
    EXPECT_EQ(!boxes_.empty(), c.error);
    if (c.error) {
      EXPECT_EQ(boxes_[0].text, TranslateKey("NetServer.RecAddrError"));
    }
  }
  // What the first case stored reads back as it was typed.
  page->Open(Row(page, 3));
  Type(mail, 1049, "a@x.cn;b@y.cn;");
  Ok(mail);
  EXPECT_EQ(CNetEmailDlg::JoinReceivers(mail->Data()), "a@x.cn;b@y.cn;");
  // A receiver longer than a slot is refused; the copy stays.
  page->Open(Row(page, 3));
  boxes_.clear();
  Type(mail, 1049, QString::fromStdString(long_part + ";b@y.cn"));
  Ok(mail);
  EXPECT_FALSE(mail->Changed());
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("NetServer.RecAddrError"));
}

TEST_F(ServicesTest, IpFilterAddDeleteAndTheFullList) {
  Bytes b36(516, 0);
  b36[0] = 1;
  const uint8_t a[] = {10, 0, 0, 1}, c[] = {10, 0, 0, 5}, t[] = {172, 16, 0, 9};
  std::copy(a, a + 4, b36.begin() + 4);
  // This is the fifth slot of the list (4 + 4 * 4), with three empty slots before it. The list
  // skips the empty ones but numbers each row by its slot, hence "5" in the second row.
  std::copy(c, c + 4, b36.begin() + 4 + 16);
  // The block holds two lists of 64 four-byte addresses: the filter list from 4 to 259 and the
  // trusted list from 260 to 515.
  std::copy(t, t + 4, b36.begin() + 260);
  Seed(36, -1, b36);
  auto* page = Services({0});
  auto* filter = Open<CNetIpFilterDlg>(page, 0);
  ASSERT_EQ(filter->List()->topLevelItemCount(), 2);
  EXPECT_EQ(filter->List()->topLevelItem(0)->text(0), "1");
  EXPECT_EQ(filter->List()->topLevelItem(1)->text(0), "5");
  // Already listed here, or in the trusted list.
  for (const auto& [ip, key] : {std::pair{"10.0.0.5", "Error.IPExisted"}, {"172.16.0.9", "Error.IPInTrustList"}}) {
    boxes_.clear();
    Type(filter, 1610, ip);
    filter->Add();
    EXPECT_EQ(boxes_.at(0).text, TranslateKey(key));
  }
  // Delete works on ticked rows, not on the selected one.
  filter->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  filter->Delete();
  Ok(filter);
  ClearLog();
  Save(page);
  const Bytes stored = Stored(36, -1);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 4, stored.begin() + 8), std::vector<uint8_t>(c, c + 4));
  EXPECT_TRUE(std::all_of(stored.begin() + 8, stored.begin() + 260, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(stored[260], 172);
  // 64 addresses fill the list: a 65th is refused.
  page->Open(Row(page, 0));
  for (int i = 0; i < 63; ++i) {
    Type(filter, 1610, QString("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1));
    filter->Add();
  }
  ASSERT_EQ(filter->List()->topLevelItemCount(), 64);
  boxes_.clear();
  Type(filter, 1610, "10.9.9.9");
  filter->Add();
  EXPECT_EQ(filter->List()->topLevelItemCount(), 64);
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ServicesTest, MultiEntryNamesAndSwitching) {
  Bytes b57(1720, 0);
  const char* arsp[] = {"None", "A", "None", "B", "None"};
  for (int e = 0; e < 5; ++e) {
    SetText(b57, 344 * e + 1, arsp[e]);
    // Every entry gets its own port, 1000 + e, so the number shown tells which entry is on
    // display. The word lies at 136 + 68 = 204 in the 344-byte entry.
    SetI32(b57, 344 * e + 136 + 68, 1000 + e);
  }
  Seed(57, -1, b57);
  Bytes b69(1380, 0);
  // In this block "NONE" in the second entry is followed by named ones, yet just "X" is offered
  // below. Block 57 differs: its "None" entries are skipped and the later "B" is still listed.
  const char* center[] = {"X", "NONE", "Y", "Z", "W"};
  for (int e = 0; e < 5; ++e) SetText(b69, 276 * e + 1, center[e]);
  Seed(69, -1, b69);
  Bytes b38(1680, 0), b15(324, 0);
  SetText(b38, 2, "Elive");
  SetText(b38, 336 + 2, "Oray");
  SetText(b38, 336 + 66, "home.oray.net");
  // Block 15 lists the offered type names: a count of 2, then names 64 bytes apart. Block 38 holds
  // the settings themselves in entries of 336 bytes, with the type name at 2.
  SetI32(b15, 0, 2);
  SetText(b15, 4, "Elive");
  SetText(b15, 68, "Oray");
  Seed(38, -1, b38);
  Seed(15, -1, b15);
  auto* page = Services({2, 8, 14});

  auto* a = Open<CNetArspDlg>(page, 8);
  ASSERT_EQ(a->Choice()->count(), 2);
  EXPECT_EQ(a->Choice()->itemText(0), "A");
  EXPECT_EQ(a->Choice()->itemText(1), "B");
  // The second choice is entry 3 of the block, not entry 1, because the unnamed entries are left
  // out. The dialog has to map the row back to its entry both for showing and for storing.
  a->Choice()->setCurrentIndex(1);
  EXPECT_EQ(Ctl<QLineEdit>(a, 1001)->text(), "1003");  // entry 3 shown
  Type(a, 1001, "2003");
  a->Choice()->setCurrentIndex(0);
  EXPECT_EQ(I32(a->Data(), 344 * 3 + 204), 2003);  // stored into B at the switch

  auto* center_dlg = Open<CNetAlarmCenterDlg>(page, 14);
  ASSERT_EQ(center_dlg->Choice()->count(), 1);
  EXPECT_EQ(center_dlg->Choice()->itemText(0), "X");

  auto* ddns = Open<CNetDdnsDlg>(page, 2);
  ASSERT_EQ(ddns->Choice()->count(), 2);
  // "Elive": server and port only, with the online check.
  EXPECT_FALSE(Ctl(ddns, 1044)->isVisibleTo(ddns));
  EXPECT_TRUE(Ctl(ddns, 1047)->isVisibleTo(ddns));
  EXPECT_TRUE(Ctl(ddns, 1664)->isVisibleTo(ddns));
  ddns->Choice()->setCurrentIndex(1);
  EXPECT_EQ(Ctl<QLineEdit>(ddns, 1044)->text(), "home.oray.net");
  EXPECT_FALSE(Ctl(ddns, 1047)->isVisibleTo(ddns));
  // Switching between entries does not by itself mark the dialog as changed; after Cancel nothing
  // is due for sending.
  Cancel(ddns);
  EXPECT_FALSE(ddns->Changed());
}

TEST_F(ServicesTest, PlatformAndMobileFormsStoreTheirBounds) {
  auto* page = Services({16, 21, 23});
  // A 32-character platform ID fills its field without a NUL; the password after it stays.
  auto* sync = Open<CNetSyncPlatformDlg>(page, 16);
  // setChecked is used instead of a click, so the box ends up ticked whatever its state was
  // before.
  Ctl<QCheckBox>(sync, 1241)->setChecked(true);
  const std::string id(32, '7');
  Type(sync, 1044, QString::fromStdString(id));
  Type(sync, 1049, "pw");
  Type(sync, 1610, "192.168.1.10");
  Ok(sync);
  // A 16-digit phone number runs into the next, which starts right after it.
  auto* mms = Open<CNetMultiMediaDlg>(page, 21);
  Ctl<QCheckBox>(mms, 1241)->setChecked(true);
  Type(mms, 1044, "1234567890123456");
  Type(mms, 1046, "42");
  Ok(mms);
  // The 3G port is at most 65535; a negative one becomes 80.
  auto* info = Open<CNetInfoDlg>(page, 23);
  auto* port = Ctl<QLineEdit>(info, 1001);
  port->setText("700000");
  // In Qt, setText does not emit editingFinished, so the signal that triggers the bounds check is
  // sent by hand.
  emit port->editingFinished();
  EXPECT_EQ(port->text(), "65535");
  port->setText("-3");
  emit port->editingFinished();
  EXPECT_EQ(port->text(), "80");
  page->Open(Row(page, 23));
  EXPECT_EQ(Ctl<QComboBox>(info, 1665)->count(), 6);  // listed once, however often opened
  Cancel(info);
  Save(page);
  const Bytes b72 = Stored(72, -1);
  EXPECT_EQ(std::string(b72.begin() + 48, b72.begin() + 80), id);
  EXPECT_EQ(Text(b72, 16, 32), "pw");
  EXPECT_EQ(std::vector<uint8_t>(b72.begin() + 4, b72.begin() + 8), (std::vector<uint8_t>{0xC0, 0xA8, 0x01, 0x0A}));
  const Bytes b76 = Stored(76, -1);
  EXPECT_EQ(std::string(b76.begin() + 1, b76.begin() + 17), "1234567890123456");
  EXPECT_EQ(Text(b76, 17, 16), "42");
}

// ---- Every dialog: seed, open, edit one field, OK, save -------------------------------------

struct DialogTrip {
  // One row of the table below. The code picks the service and its list row, block and size
  // describe what is seeded, edit works on the open dialog, and check reads the block as stored
  // after the save.
  int code;
  uint32_t block;
  size_t size;
  std::vector<std::pair<size_t, int32_t>> sound;  // int32 values the seed needs (ports in range)
  std::function<void(QWidget*)> edit;
  Ranges ranges;  // where the stored block may differ from its seed
  std::function<void(const Bytes&)> check;
};

TEST_F(ServicesTest, EveryDialogRoundTripsItsBlock) {
  // Ranges are pairs of offset and length. For code 0, {4, 256} covers bytes 4 to 259, so a change
  // in the trusted list from 260 on fails the test. They take in fields beyond the edited one,
  // because OK may write those back too.
  const DialogTrip trips[] = {
      {0,
       36,
       516,
       {},
       [](QWidget* d) { Ctl<QCheckBox>(d, 1241)->click(); },
       {{0, 1}, {4, 256}},
       [](const Bytes& b) { EXPECT_LE(b[0], 1); }},
      {3,
       39,
       716,
       {{72, 25}},
       [](QWidget* d) { Type(d, 1047, "Alarm"); },
       {{0, 1}, {4, 64}, {72, 4}, {76, 64}, {140, 64}, {208, 1}, {209, 64}, {273, 320}, {593, 64}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 593, 64), "Alarm"); }},
      {5,
       41,
       216,
       {{72, 123}, {208, 60}, {212, 9}},
       [](QWidget* d) { Type(d, 1046, "30"); },
       {{0, 1}, {4, 64}, {72, 4}, {208, 8}},
       [](const Bytes& b) {
         EXPECT_EQ(I32(b, 208), 30);
         // The range {208, 8} also covers this word, so the comparison by ranges would not notice
         // a change here. It is checked by value for that reason.
         EXPECT_EQ(I32(b, 212), 9);
       }},
      {6,
       42,
       212,
       {},
       [](QWidget* d) { Type(d, 1002, "dial"); },
       {{0, 1}, {76, 64}, {140, 64}, {208, 4}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 76, 64), "dial"); }},
      {9,
       59,
       268,
       {{4, 4}},
       [](QWidget* d) { Type(d, 1045, "*99#"); },
       {{0, 1}, {4, 4}, {8, 64}, {72, 64}, {136, 64}, {200, 64}},
       [](const Bytes& b) {
         EXPECT_EQ(Text(b, 72, 64), "*99#");
         // Bytes 4 to 7 are inside the allowed ranges, so that this word survives the edit has to
         // be checked by value.
         EXPECT_EQ(I32(b, 4), 4);
       }},
      {10,
       60,
       208,
       {{72, 34599}},
       [](QWidget* d) { Type(d, 1001, "34600"); },
       {{0, 1}, {72, 4}},
       [](const Bytes& b) { EXPECT_EQ(I32(b, 72), 34600); }},
      {11,
       65,
       16,
       {},
       [](QWidget* d) { Ctl<QCheckBox>(d, 1241)->click(); },
       {{0, 1}},
       [](const Bytes& b) { EXPECT_LE(b[0], 1); }},
      {12,
       44,
       472,
       {{72, 21}, {468, 128}},
       [](QWidget* d) { Type(d, 1049, "/up"); },
       {{0, 1}, {4, 64}, {72, 4}, {76, 64}, {140, 64}, {204, 1}, {208, 260}, {468, 4}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 208, 260), "/up"); }},
      {16,
       72,
       80,
       {{8, 9000}, {12, 9001}},
       [](QWidget* d) { Type(d, 1046, "9100"); },
       {{0, 3}, {4, 4}, {8, 8}, {16, 32}, {48, 32}},
       [](const Bytes& b) { EXPECT_EQ(I32(b, 12), 9100); }},
      {17,
       73,
       336,
       {{72, 7000}},
       [](QWidget* d) { Type(d, 1047, "PID"); },
       {{0, 1}, {4, 64}, {72, 4}, {208, 128}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 208, 128), "PID"); }},
      {18,
       74,
       336,
       {{72, 7000}},
       [](QWidget* d) { Type(d, 1049, "Gate"); },
       {{0, 2}, {4, 64}, {72, 4}, {76, 64}, {140, 64}, {208, 128}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 208, 128), "Gate"); }},
      {19,
       81,
       412,
       {{72, 554}},
       [](QWidget* d) { Type(d, 1001, "8554"); },
       {{0, 1}, {72, 4}},
       [](const Bytes& b) { EXPECT_EQ(I32(b, 72), 8554); }},
      {20,
       75,
       56,
       {{52, 3}},
       [](QWidget* d) { Type(d, 1048, "5"); },
       {{0, 1}, {1, 48}, {52, 4}},
       [](const Bytes& b) { EXPECT_EQ(I32(b, 52), 5); }},
      {21,
       76,
       140,
       {{92, 80}, {136, 80}},
       [](QWidget* d) { Type(d, 1051, "8080"); },
       {{0, 89}, {92, 4}, {96, 40}, {136, 4}},
       [](const Bytes& b) { EXPECT_EQ(I32(b, 136), 8080); }},
      {22,
       104,
       264,
       {{68, 9400}},
       [](QWidget* d) { Type(d, 1044, "DEV-1"); },
       {{0, 1}, {1, 67}, {68, 4}, {72, 64}, {136, 64}, {200, 64}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 200, 64), "DEV-1"); }},
      {23,
       110,
       144,
       {{0, 1}, {4, 2}, {140, 80}},
       [](QWidget* d) { Type(d, 1046, "ID9"); },
       {{0, 4}, {4, 4}, {8, 128}, {136, 4}, {140, 4}},
       [](const Bytes& b) { EXPECT_EQ(Text(b, 40, 32), "ID9"); }},
      {24,
       113,
       140,
       {{68, 100}, {136, 200}},
       [](QWidget* d) { Type(d, 1048, "201"); },
       {{0, 1}, {1, 64}, {68, 4}, {72, 64}, {136, 4}},
       [](const Bytes& b) { EXPECT_EQ(I32(b, 136), 201); }},
  };
  for (const DialogTrip& trip : trips) {
    SCOPED_TRACE(trip.code);
    NewCase();
    // A random block makes a stray write visible: with a zero seed, a byte wrongly cleared outside
    // the ranges would look unchanged.
    Bytes seed = RandomBlock(trip.size, trip.block, -1);
    for (const auto& [at, v] : trip.sound) SetI32(seed, at, v);
    Seed(trip.block, -1, seed);
    auto* page = Services({trip.code});
    auto* dialog = Open<CNetServiceDlg>(page, trip.code);
    ASSERT_NE(dialog, nullptr);
    // Compared before the edit, since opening and showing the dialog must not alter its copy.
    EXPECT_EQ(dialog->Data(), seed);
    Shot(dialog, "service-" + std::to_string(trip.code) + ".png");
    trip.edit(dialog);
    Ok(dialog);
    EXPECT_TRUE(dialog->Changed());
    ClearLog();
    Save(page);
    EXPECT_EQ(Sets(), (std::vector<std::string>{"set " + std::to_string(trip.block) + " -1"}));
    EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
    const Bytes stored = Stored(trip.block, -1);
    EXPECT_TRUE(OnlyChangedIn(seed, stored, trip.ranges));
    trip.check(stored);
    EndCase();
  }
}

// ---- Tab 4 ---------------------------------------------------------------------------------

Bytes Network20() {
  Bytes b = RandomBlock(144, 20, 0);
  SetI32(b, 76, 80);
  SetI32(b, 80, 34567);
  SetI32(b, 104, 1);
  b[108] = 0;
  // The address is kept as text: 17 characters and a NUL make the 18 bytes at 109 that the test
  // below allows to change.
  SetText(b, 109, "00:12:34:56:78:9a");
  return b;
}

TEST_F(ServicesTest, NetCommonAddressesMacAndPorts) {
  Seed(20, 0, Network20());
  Seed(43, 0, RandomBlock(8, 43, 0));
  Seed(37, 0, Bytes(132, 0));
  Seed(108, 0, Bytes{1});
  Start();
  LoginOk();
  dlg_->SelectTab(4);
  auto* page = Page<CNetCommonPage>(4);
  // Five of the six address boxes are read-only; the last one, 1045, is the one that can be
  // edited.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(Ctl<QLineEdit>(page, std::array{1046, 1047, 1048, 1049, 1044}[i])->isReadOnly());
  auto* last = Ctl<QLineEdit>(page, 1045);
  EXPECT_EQ(last->text(), "9a");
  // "g" is not a hexadecimal digit, so leaving the box puts the device's value back.
  last->setText("9g");
  emit last->editingFinished();
  EXPECT_EQ(last->text(), "9a");
  QTest::keyClicks(last, "b");  // a third character restores the device's byte
  EXPECT_EQ(last->text(), "9a");
  // No editingFinished is sent here, so the save has to take the text straight from the box.
  last->setText("9b");
  Type(page, 1058, "192.168.1.10");
  auto* tcp = Ctl<QLineEdit>(page, 1177);
  // Typing a 0 after 34567 makes 345670, which is above the limit and is cut to 65535 while
  // typing, without leaving the field.
  QTest::keyClicks(tcp, "0");
  EXPECT_EQ(tcp->text(), "65535");
  Shot(dlg_.get(), "tab04-netcommon.png");
  const Bytes seed = seeds_[{20, 0}];
  ClearLog();
  Ctl<QPushButton>(page, 1096)->click();
  // The save reads block 20 again before writing it, and blocks 43 and 37 follow in this order.
  EXPECT_EQ(Exchanges(), (std::vector<std::string>{"get 20 0", "set 20 0", "set 43 0", "set 37 0"}));
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  const Bytes b = Stored(20, 0);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 64, b.begin() + 68), (std::vector<uint8_t>{0xC0, 0xA8, 0x01, 0x0A}));
  EXPECT_EQ(Text(b, 109, 35), "00:12:34:56:78:9b");
  EXPECT_EQ(I32(b, 80), 65535);
  EXPECT_TRUE(OnlyChangedIn(seed, b, {{64, 4}, {80, 4}, {109, 18}}));

  // A refused block 20 stops the save: 43 and 37 stay unsent, and the refusal is reported.
  Control("fault xm 20 0 write=0");
  ClearLog();
  boxes_.clear();
  Ctl<QPushButton>(page, 1096)->click();
  EXPECT_EQ(Exchanges(), (std::vector<std::string>{"get 20 0", "set 20 0"}));
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("Error.SetConfigFail"));
}

TEST_F(ServicesTest, CardPriorityOrderAndOneUp) {
  Seed(20, 0, Network20());
  Bytes b107 = RandomBlock(64, 107, 0);
  b107[0] = 1;
  // The words at 12, 20 and 28 are the ranks of the wired card, the wireless card and Wi-Fi. Ranks
  // 2, 0 and 1 give the row order wireless, Wi-Fi, wired that the hook expects.
  SetI32(b107, 12, 2);
  SetI32(b107, 20, 0);
  SetI32(b107, 28, 1);
  Seed(107, 0, b107);
  Seed(108, 0, Bytes{1});
  Start();
  LoginOk();
  dlg_->SelectTab(4);
  auto* page = Page<CNetCommonPage>(4);
  EXPECT_TRUE(Ctl(page, 1584)->isVisibleTo(page));
  // The hook works the dialog from inside EditPriority, so it must be set before that call.
  page->SetPriorityHook([&](CNetCardPriorityDlg& d) {
    QStringList rows;
    for (int i = 0; i < 3; ++i) rows << d.List()->topLevelItem(i)->text(0);
    EXPECT_EQ(rows, (QStringList{Tr("ConfigNet.Wireless"), Tr("ConfigNet.Wifi"), Tr("ConfigNet.Wirecard")}));
    // The click picks the third row, the wired card, as the one that Up moves.
    QTest::mouseClick(d.List()->viewport(), Qt::LeftButton, {},
                      d.List()->visualItemRect(d.List()->topLevelItem(2)).center());
    d.Up();
    d.Ok();
  });
  ClearLog();
  page->EditPriority();
  EXPECT_EQ(Exchanges(), (std::vector<std::string>{"set 107 0"}));
  const Bytes b = Stored(107, 0);
  // Up swaps the wired card with the row above it: the wired card goes from 2 to 1, Wi-Fi from 1
  // to 2, and wireless keeps 0. The random bytes between the ranks must stay as they were.
  EXPECT_EQ(I32(b, 12), 1);
  EXPECT_EQ(I32(b, 28), 2);
  EXPECT_EQ(I32(b, 20), 0);
  EXPECT_TRUE(OnlyChangedIn(b107, b, {{12, 4}, {20, 4}, {28, 4}}));
}

}  // namespace
}  // namespace marlin::test
