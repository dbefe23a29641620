// The LAN discovery page offscreen against the simulator's search endpoint: the Hik (through the
// search plug-in), DH and XM searches with one MAC answering two makes, devices of the tree
// hidden, the order of the rows, Modify and Bulk Change checked at the simulator (the subnet's
// edge), Factory Defaults with a 20-character password, adding found devices with the factory
// login, "Search and join", the manual add, removal and rename, and the ONVIF search of two
// cameras in a network namespace of the test's own. Pictures in build/test-output/admin.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstring>
#include <memory>

#include "client/admin/widgets/DEVDiscovery.h"
#include "client/admin/widgets/tests/AdminGuiTest.h"
#include "client/admin/widgets/unInputPwd.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/sessions/DHNetDVRCore.h"
#include "client/sessions/HarrowDVRCore.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "compat/adapters.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"
#include "plugins/common/PluginInterface.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/FreePort.h"
#include "tests/support/GuiWait.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::test::Until;

// The XM device's network block (block 20) with the MAC of the first Hik device of the file.
std::string XmBlockWithHikMac() {
  std::vector<uint8_t> net(144, 0);
  std::memcpy(net.data(), "xm", 2);
  const uint8_t ip[4] = {127, 0, 0, 6}, mask[4] = {255, 0, 0, 0}, gateway[4] = {127, 0, 0, 1};
  std::memcpy(net.data() + 64, ip, 4);
  std::memcpy(net.data() + 68, mask, 4);
  std::memcpy(net.data() + 72, gateway, 4);
  net[76] = 80;
  std::memcpy(net.data() + 109, "44-19-b6-00-00-01", 17);
  std::string hex;
  char two[3];
  for (uint8_t b : net) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

class DiscoveryTest : public admin_test::SkinnedTest {
 protected:
  void SetUp() override {
    main_ = std::make_unique<QWidget>();
    main_->setGeometry(0, 0, 1000, 700);
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    corvel::BindNoticeLibrary(0, compat::WidgetHandle(main_.get()));
    SetNotifyDispatcher(&compat::GuiDispatcher());
    corvel::OperationLog = new corvel::TLogClass((corvel::test::HomeDir() / "MSLog.db").string(), 3600000);
    devices_ = std::make_unique<corvel::TDeviceManager>(corvel::test::HomeDir() / "DevData.xml");
    ASSERT_TRUE(devices_->DeviceFile().Load());
    layer_ = devices_->AddLayer(false);
    layer_->Name = "Site";
    layer_->PGUID = devices_->MasterLayer()->GUID;
    main_tree_ = new QTreeWidget(main_.get());
    page_ = std::make_unique<TfrmDEVDiscovery>();
    page_->DeviceManager = devices_.get();
    page_->MainTree = main_tree_;
    page_->UserName = "admin";
    page_->OnDeviceChange = [this](QObject*, corvel::TNetDVR* d, int kind) { changes_.emplace_back(d->Host, kind); };
    page_->RunModal = [this](QDialog* d) { return modal_ ? modal_(d) : int(QDialog::Rejected); };
  }
  void TearDown() override {
    page_.reset();
    devices_.reset();
    delete corvel::OperationLog;
    corvel::OperationLog = nullptr;
    THikNetDVR::Cleanup();
    TDHNetDVR::Cleanup();
    TMarlinDVR::Cleanup();
    THarrowDVR::Cleanup();
    if (sim_) sim_->Stop();
    for (const char* v : {"CORVEL_SADP_ENDPOINT", "DHPLUGIN_SEARCH_ENDPOINT", "NETSDK_SEARCH_ENDPOINT",
                          "CORVEL_ONVIF_DISCOVERY", "CORVEL_ONVIF_PROBE_MS"})
      unsetenv(v);
    compat::ClearAdapterOverride();
    SetNotifyDispatcher(nullptr);
    corvel::BindNoticeLibrary(-1, nullptr);
    main_.reset();
  }
  // The Hik devices dvr (127.0.0.2) and nvr (127.0.0.4), a DH device on 127.0.0.3, and an XM
  // device on 127.0.0.6 that answers with the Hik dvr's MAC; every search goes to the simulator.
  void StartLan(const std::string& dvr_extra = {}) {
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::HikSearchConfig(dvr_extra) + devsim::testing::DhDeviceConfig("dh", "127.0.0.3") +
        devsim::testing::XmDeviceConfig(
            "xm", "127.0.0.6",
            "config.20.-1 = " + XmBlockWithHikMac() + "\nconfig.20.0 = " + XmBlockWithHikMac() + "\n"));
    ASSERT_TRUE(sim_);
    const auto ep = sim_->SearchEndpoint();
    const std::string text = ep.address + ":" + std::to_string(ep.port);
    for (const char* v : {"CORVEL_SADP_ENDPOINT", "DHPLUGIN_SEARCH_ENDPOINT", "NETSDK_SEARCH_ENDPOINT"})
      setenv(v, text.c_str(), 1);
    // The ONVIF probe goes to a loopback port where nobody answers, never to the group.
    const std::string nobody = "127.0.0.1:" + std::to_string(corvel::test::FreeLoopbackPort(SOCK_DGRAM));
    setenv("CORVEL_ONVIF_DISCOVERY", nobody.c_str(), 1);
    setenv("CORVEL_ONVIF_PROBE_MS", "300", 1);
    compat::SetAdapterOverride({"127.0.0.1"});
    corvel::FillTreeWithCameras(*devices_, main_tree_, true);
    corvel::FillTreeWithCameras(*devices_, page_->tvLayer, true);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
  }
  std::vector<std::string> Addresses() const {
    std::vector<std::string> out;
    for (int i = 0; i < page_->lvDVRInfo->topLevelItemCount(); ++i)
      out.push_back(page_->lvDVRInfo->topLevelItem(i)->text(TfrmDEVDiscovery::colIP).toStdString());
    return out;
  }
  QTreeWidgetItem* Row(const std::string& ip) const {
    for (int i = 0; i < page_->lvDVRInfo->topLevelItemCount(); ++i)
      if (page_->lvDVRInfo->topLevelItem(i)->text(TfrmDEVDiscovery::colIP).toStdString() == ip)
        return page_->lvDVRInfo->topLevelItem(i);
    return nullptr;
  }
  void Pick(const std::string& ip) {
    QTreeWidgetItem* row = Row(ip);
    ASSERT_NE(row, nullptr) << ip;
    page_->lvDVRInfo->setCurrentItem(row);
    page_->lvDVRInfoClick();
  }
  void SelectLayer(const std::string& name) {
    for (QTreeWidgetItemIterator it(page_->tvLayer); *it != nullptr; ++it)
      if ((*it)->text(0).toStdString() == name) page_->tvLayer->setCurrentItem(*it);
  }
  int Lines(const std::string& device, const std::string& prefix) const {
    int n = 0;
    for (const auto& l : sim_->Log(device))
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  std::unique_ptr<QWidget> main_;
  std::unique_ptr<corvel::TDeviceManager> devices_;
  corvel::TLayer* layer_ = nullptr;
  QTreeWidget* main_tree_ = nullptr;
  std::unique_ptr<TfrmDEVDiscovery> page_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::vector<std::pair<std::string, int>> changes_;
  std::function<int(QDialog*)> modal_;
};

TEST(DiscoveryRecords, TheOrderReadsTheLastOctetFirstAndFieldsStayInTheirWidth) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  for (const Case& c : {Case{"10.0.1.5", "10.0.0.9", true}, Case{"10.0.0.9", "10.0.1.5", false},
                        Case{"192.168.1.2", "192.168.1.10", true}, Case{"10.0.0.1", "9.0.0.2", true},
                        Case{"10.0.0.9", "10.0.0.9", false}})
    EXPECT_EQ(TfrmDEVDiscovery::AddressBefore(c.a, c.b), c.before) << c.a << " " << c.b;
  // A record whose texts fill their fields without a terminator.
  TSearchResult r;
  std::memset(&r, 'A', sizeof r);
  EXPECT_EQ(TfrmDEVDiscovery::FieldText(r.IP, sizeof r.IP), std::string(16, 'A'));
  EXPECT_EQ(TfrmDEVDiscovery::FieldText(r.DeviceName, sizeof r.DeviceName), std::string(100, 'A'));
  std::strcpy(r.MAC, "0:1a:2:b:3c:4");
  EXPECT_EQ(TfrmDEVDiscovery::FieldText(r.MAC, sizeof r.MAC), "0:1a:2:b:3c:4");
}

TEST_F(DiscoveryTest, SearchListsHikDhAndXmOnceInOrderAndHidesDevicesOfTheTree) {
  StartLan();
  page_->btnSearchClick();
  // The XM device answered with the Hik dvr's MAC: listed once, from the earlier make.
  EXPECT_GE(Lines("xm", "search answered"), 1);
  EXPECT_EQ(Addresses(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  QTreeWidgetItem* dvr = Row("127.0.0.2");
  ASSERT_NE(dvr, nullptr);
  EXPECT_EQ(dvr->text(TfrmDEVDiscovery::colMac), QStringLiteral("44-19-b6-00-00-01"));
  EXPECT_EQ(dvr->text(TfrmDEVDiscovery::colPort).toInt(), sim_->DeviceEndpoint("dvr")->port);
  EXPECT_EQ(TfrmDEVDiscovery::RowMake(dvr), 0);
  EXPECT_EQ(TfrmDEVDiscovery::RowMake(Row("127.0.0.3")), 1);
  EXPECT_EQ(page_->lvDVRInfo->topLevelItem(2)->text(TfrmDEVDiscovery::colNumber), QStringLiteral("3"));
  EXPECT_EQ(page_->lbTip->text(), QStringLiteral("Count: 3"));
  // The first row is selected and its fields shown.
  EXPECT_EQ(page_->edIP->text(), QStringLiteral("127.0.0.2"));
  EXPECT_TRUE(page_->btnSetDevice->isEnabled());
  EXPECT_FALSE(page_->Searching());
  admin_test::SaveShot(page_.get(), "discovery.png");

  // A device of the tree is hidden unless "Show Added Device" is ticked.
  corvel::TNetDVR* known = layer_->AddDevice();
  known->Host = "127.0.0.4";
  known->Port = static_cast<uint16_t>(sim_->DeviceEndpoint("nvr")->port);
  page_->btnSearchClick();
  EXPECT_EQ(Addresses(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  QTest::mouseClick(page_->lbl1, Qt::LeftButton);
  EXPECT_TRUE(page_->chkFilterIP->isChecked());
  page_->btnSearchClick();
  EXPECT_EQ(Addresses().size(), 3u);

  // Double click: the device's page, only for a valid address.
  std::vector<QUrl> opened;
  page_->OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  Pick("127.0.0.3");
  page_->lvDVRInfoDblClick();
  Row("127.0.0.3")->setText(TfrmDEVDiscovery::colIP, QStringLiteral("1.2.3.4/x?y"));
  page_->lvDVRInfoDblClick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), QStringLiteral("http://127.0.0.3"));

  // "Onvif" ticked: only the ONVIF search runs (none here), the others are not asked.
  const int hik_answers = Lines("dvr", "search answered");
  QTest::mouseClick(page_->lbOnvif, Qt::LeftButton);
  page_->btnSearchClick();
  EXPECT_TRUE(Addresses().empty());
  EXPECT_EQ(Lines("dvr", "search answered"), hik_answers);
}

TEST_F(DiscoveryTest, ModifyReaddressesAndTheFoundDeviceIsAddedWithTheFactoryLogin) {
  StartLan();
  page_->btnSearchClick();
  Pick("127.0.0.2");
  // A bad field takes the focus and nothing is sent.
  page_->edMask->setText("255.0.0");
  page_->edLogoUser->setText("admin");
  page_->btnSetDeviceClick();
  EXPECT_EQ(Lines("dvr", "sadp modify"), 0);
  page_->edMask->setText("255.0.0.0");
  page_->edIP->setText("127.0.0.12");
  page_->edLogoPSW->setText("12345");
  int boxes = 0;
  modal_ = [&](QDialog* d) {
    boxes += dynamic_cast<QMessageBox*>(d) != nullptr;
    return int(QDialog::Accepted);
  };
  page_->btnSetDeviceClick();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(page_->LastNotice, "Success");
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->address, "127.0.0.12");
  EXPECT_EQ(Row("127.0.0.12")->text(TfrmDEVDiscovery::colMask), QStringLiteral("255.0.0.0"));

  // ">>>" without a layer refuses; with one, the ticked row is added and logs in with the
  // factory login at its new address.
  Row("127.0.0.12")->setCheckState(0, Qt::Checked);
  page_->tvLayer->setCurrentItem(page_->tvLayer->topLevelItem(0));
  page_->btnAddToLayerClick();
  EXPECT_EQ(page_->LastNotice, "Please Select a Layer!");
  SelectLayer("Site");
  page_->btnAddToLayerClick();
  corvel::TNetDVR* d = devices_->FindDevice("127.0.0.12", 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->User, "admin");
  EXPECT_EQ(d->Pwd, "12345");
  EXPECT_EQ(d->ChannelCount, 6);
  EXPECT_EQ(d->Vendor, 0);
  EXPECT_EQ(d->DVRName, "127.0.0.12");
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "logout"));
  EXPECT_TRUE(page_->DevicesChanged);
  EXPECT_EQ(changes_, (std::vector<std::pair<std::string, int>>{{"127.0.0.12", 0}}));
  QTreeWidgetItem* main_layer = nullptr;
  for (QTreeWidgetItemIterator it(main_tree_); *it != nullptr; ++it)
    if ((*it)->text(0) == QStringLiteral("Site")) main_layer = *it;
  ASSERT_NE(main_layer, nullptr);
  ASSERT_EQ(main_layer->childCount(), 1);
  EXPECT_EQ(main_layer->child(0)->childCount(), 6);
  corvel::TDeviceManager again(devices_->DeviceFile().FileName());
  ASSERT_TRUE(again.DeviceFile().Load());
  EXPECT_NE(again.FindDevice("127.0.0.12", 0), nullptr);
  // A second ">>>" of the same row adds nothing.
  page_->btnAddToLayerClick();
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(DiscoveryTest, BulkChangeGivesConsecutiveAddressesAndStopsAtTheSubnetsEdge) {
  StartLan();
  page_->btnSearchClick();
  page_->jlCopySelectAllClick(0);
  Pick("127.0.0.2");
  page_->edIP->setText("127.0.0.100");
  page_->edMask->setText("255.0.0.0");
  page_->edLogoUser->setText("admin");
  page_->edLogoPSW->setText("12345");  // the DH device's is another: it fails
  page_->btnBatchClick();
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->address, "127.0.0.100");
  EXPECT_EQ(sim_->DeviceEndpoint("nvr")->address, "127.0.0.102");
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", "netset refused"));
  EXPECT_EQ(Addresses(), (std::vector<std::string>{"127.0.0.100", "127.0.0.3", "127.0.0.102"}));

  // From .253 in a /24: .253 and .254, then the broadcast address is never given.
  page_->btnSearchClick();
  page_->jlCopySelectAllClick(0);
  page_->edIP->setText("127.0.0.253");
  page_->edMask->setText("255.255.255.0");
  page_->edLogoUser->setText("admin");
  page_->edLogoPSW->setText("12345");
  page_->btnBatchClick();
  // The rows are now .3 (DH, refused again), .100 and .102.
  EXPECT_EQ(Lines("dh", "netset refused"), 2);
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->address, "127.0.0.254");
  EXPECT_EQ(sim_->DeviceEndpoint("nvr")->address, "127.0.0.102");
  EXPECT_EQ(page_->LastNotice, "Not changed, no address left in the subnet: 127.0.0.102");
  // Nothing ticked: nothing at all.
  page_->jlCopySelectAllClick(1);
  page_->LastNotice.clear();
  page_->btnBatchClick();
  EXPECT_EQ(page_->LastNotice, "");
}

TEST_F(DiscoveryTest, FactoryDefaultsWithATwentyCharacterPasswordRestoresThenLogsOut) {
  StartLan("user = root 12345678901234567890\n");
  page_->btnSearchClick();
  Pick("127.0.0.2");
  modal_ = nullptr;  // Cancel in the prompt: nothing
  page_->btnDefaultClick();
  EXPECT_EQ(Lines("dvr", "login"), 0);
  modal_ = [](QDialog* d) {
    auto* prompt = dynamic_cast<TfrmInputPassword*>(d);
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("DevicePassword"));
    prompt->edLogoUser->setText("root");
    QTest::keyClicks(prompt->edLogoPSW, QStringLiteral("12345678901234567890"));
    return int(QDialog::Accepted);
  };
  page_->btnDefaultClick();
  EXPECT_EQ(page_->LastNotice, "Success!");
  const auto log = sim_->Log("dvr");
  std::vector<std::string> steps;
  for (const auto& l : log)
    if (l.rfind("login user=root", 0) == 0 || l == "restore" || l == "logout") steps.push_back(l.substr(0, 7));
  EXPECT_EQ(steps, (std::vector<std::string>{"login u", "restore", "logout"}));
}

TEST_F(DiscoveryTest, SearchAndJoinManualAddRemoveAndRename) {
  StartLan();
  // Without a layer the search does not start.
  QTest::mouseClick(page_->lbl2, Qt::LeftButton);
  page_->tvLayer->setCurrentItem(page_->tvLayer->topLevelItem(0));
  page_->btnSearchClick();
  EXPECT_EQ(page_->LastNotice, "Please Select a Layer!");
  EXPECT_EQ(Lines("dvr", "search answered"), 0);
  SelectLayer("Site");
  page_->btnSearchClick();
  EXPECT_EQ(layer_->DeviceCount(), 3);
  EXPECT_EQ(changes_.size(), 3u);
  EXPECT_NE(devices_->FindDevice("127.0.0.3", 0), nullptr);

  // A device by hand: not contacted.
  modal_ = [](QDialog* d) {
    auto* dlg = dynamic_cast<TfrmDVRDevice*>(d);
    EXPECT_FALSE(dlg->btnCopy->isVisible());
    EXPECT_EQ(dlg->seAlarmIn->value(), 1);
    dlg->edName->setText("Hand");
    dlg->edIP->setText(" 127.0.0.40 ");
    dlg->seCamera->setValue(2);
    return int(QDialog::Accepted);
  };
  SelectLayer("Site");
  page_->btnAddClick();
  corvel::TNetDVR* hand = devices_->FindDevice("127.0.0.40", 8000);
  ASSERT_NE(hand, nullptr);
  EXPECT_EQ(hand->AlarmIn, 1);

  // Rename it, then remove it and one found device ("<<<").
  QTreeWidgetItem* node = nullptr;
  for (QTreeWidgetItemIterator it(page_->tvLayer); *it != nullptr; ++it)
    if ((*it)->text(0) == QStringLiteral("Hand")) node = *it;
  ASSERT_NE(node, nullptr);
  page_->tvLayer->setCurrentItem(node);
  page_->tvLayerClick();
  EXPECT_TRUE(page_->btnModifyName->isEnabled());
  page_->edDevName->setText("By hand");
  page_->btnModifyNameClick();
  EXPECT_EQ(hand->DVRName, "By hand");
  EXPECT_EQ(node->text(0), QStringLiteral("By hand"));
  node->setCheckState(0, Qt::Checked);
  for (QTreeWidgetItemIterator it(page_->tvLayer); *it != nullptr; ++it)
    if ((*it)->text(0) == QStringLiteral("127.0.0.3")) (*it)->setCheckState(0, Qt::Checked);
  changes_.clear();
  page_->btnDeleteClick();
  EXPECT_EQ(changes_, (std::vector<std::pair<std::string, int>>{{"127.0.0.3", 1}, {"127.0.0.40", 1}}));
  EXPECT_EQ(devices_->FindDevice("127.0.0.40", 0), nullptr);
  EXPECT_EQ(layer_->DeviceCount(), 2);
  corvel::TDeviceManager again(devices_->DeviceFile().FileName());
  ASSERT_TRUE(again.DeviceFile().Load());
  EXPECT_EQ(again.FindLayer(layer_->GUID)->DeviceCount(), 2);

  // The page does not close while a search runs; afterwards it does, and says the tree changed.
  int changed_closes = 0, closed = 0;
  page_->OnChangedClose = [&](QObject*, bool&) { ++changed_closes; };
  page_->OnClosed = [&](QObject*) { ++closed; };
  bool visible_during = false;
  QTimer::singleShot(200, page_.get(), [&] {
    page_->close();
    visible_during = page_->isVisible() && page_->Searching();
  });
  QTest::mouseClick(page_->lbl2, Qt::LeftButton);  // no joining
  page_->btnSearchClick();
  EXPECT_TRUE(visible_during);
  EXPECT_EQ(closed, 0);
  page_->btnCloseClick();
  EXPECT_FALSE(page_->isVisible());
  EXPECT_EQ(changed_closes, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(page_->lvDVRInfo->topLevelItemCount(), 0);
}

// The main tree no longer stands where the page's does (a node put in before the devices): a
// rename on the page names only its own device there, found by its GUID.
TEST_F(DiscoveryTest, ARenameWithTheTwoTreesOutOfStepRenamesOnlyItsDevice) {
  std::string second_guid;
  for (const char* name : {"first", "second"}) {
    corvel::TNetDVR* d = layer_->AddDevice();
    d->DVRName = name;
    d->Host = std::string("127.0.0.5") + (name[0] == 'f' ? "1" : "2");
    d->ChannelCount = 2;
    second_guid = d->GUID;
  }
  corvel::FillTreeWithCameras(*devices_, main_tree_, true);
  corvel::FillTreeWithCameras(*devices_, page_->tvLayer, true);
  page_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
  main_tree_->topLevelItem(0)->insertChild(0, new QTreeWidgetItem(QStringList{QStringLiteral("moved")}));
  const auto named = [](QTreeWidget* tree, const char* name) {
    const auto found = tree->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.first() : nullptr;
  };
  page_->tvLayer->setCurrentItem(named(page_->tvLayer, "second"));
  page_->tvLayerClick();
  page_->edDevName->setText(QStringLiteral("renamed"));
  page_->btnModifyNameClick();
  QTreeWidgetItem* renamed = named(main_tree_, "renamed");
  ASSERT_NE(renamed, nullptr) << "the device was not renamed in the main tree";
  EXPECT_EQ(renamed, corvel::ItemOfGUID(main_tree_, second_guid));
  EXPECT_NE(named(main_tree_, "first"), nullptr) << "another device was renamed";
  EXPECT_NE(named(main_tree_, "moved"), nullptr);
}

// Two ONVIF cameras answer the WS-Discovery group inside a network namespace of the test's own:
// both are listed though neither has a MAC, and their rows cannot be modified.
TEST_F(DiscoveryTest, OnvifListsTwoCamerasWithEmptyMacs) {
  corvel::test::NetNamespace ns("discovery");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.EnableLoopbackMulticast());
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  setenv("CORVEL_ONVIF_PROBE_MS", "700", 1);
  compat::SetAdapterOverride({"127.0.0.1"});
  auto camera = [](const std::string& name, const std::string& address) {
    return "[device " + name + "]\nmake = onvif\naddress = " + address +
           "\nport = 0\nuser = admin 12345\nonvif.stream = rtsp://127.0.0.1:1/none\nonvif.group = on\n";
  };
  sim_ = devsim::testing::StartSimulator(camera("one", "127.0.0.7") + camera("two", "127.0.0.8"));
  ASSERT_TRUE(sim_);
  corvel::FillTreeWithCameras(*devices_, page_->tvLayer, true);
  page_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
  page_->chkOnvif->setChecked(true);
  page_->btnSearchClick();
  EXPECT_EQ(Addresses(), (std::vector<std::string>{"127.0.0.7", "127.0.0.8"}));
  for (const auto& ip : Addresses()) {
    EXPECT_TRUE(Row(ip)->text(TfrmDEVDiscovery::colMac).isEmpty());
    EXPECT_EQ(TfrmDEVDiscovery::RowMake(Row(ip)), 6);
  }
  Pick("127.0.0.8");
  EXPECT_FALSE(page_->btnSetDevice->isEnabled());
  EXPECT_FALSE(page_->btnBatch->isEnabled());
  EXPECT_FALSE(page_->btnDefault->isEnabled());
  admin_test::SaveShot(page_.get(), "discovery-onvif.png");
  unsetenv("CORVEL_ONVIF_PROBE_MS");
  compat::ClearAdapterOverride();
  page_.reset();
  sim_->Stop();
  sim_.reset();
}

}  // namespace
