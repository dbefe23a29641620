// Tab 10: the vehicle functions (blocks 105 and 106) of devices that report both vehicle
// abilities in block 9.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "ConfigPages.h"
#include "NetSDK.h"

namespace marlin {

namespace {

constexpr size_t kVehicleAbilityA = 78, kVehicleAbilityB = 79;

}  // namespace

CVehicleInputPage::CVehicleInputPage(QWidget* parent) : QWidget(parent) {
  setObjectName("167");
  TranslateWindow(this);
}

void CVehicleInputPage::SetData(const Block& block105, int inputs) {
  if (block105.size() == block_.size()) block_ = block105;
  inputs_ = std::clamp(inputs, 0, 10);
}

CVehicleDelayPage::CVehicleDelayPage(QWidget* parent) : QWidget(parent) {
  setObjectName("169");
  AddCheck(this, 1001, "CarFunc.DelayOn", {20, 20, 160, 24});
  AddEdit(this, 1003, {190, 20, 80, 24}, true);
  AddCheck(this, 1002, "CarFunc.DelayOff", {20, 56, 160, 24});
  AddEdit(this, 1004, {190, 56, 80, 24}, true);
  TranslateWindow(this);
}

namespace {
constexpr Field kDelay[] = {
    {1001, 0, FieldKind::kCheck8, 1},
    {1002, 1, FieldKind::kCheck8, 1},
    {1003, 4, FieldKind::kInt32},
    {1004, 8, FieldKind::kInt32},
};
}  // namespace

void CVehicleDelayPage::SetData(const Block& block106) {
  if (block106.size() == block_.size()) block_ = block106;
  ShowFields(this, kDelay, block_);
}

bool CVehicleDelayPage::Collect() {
  CollectFields(this, kDelay, block_);
  return true;
}

CDeviceTextStreamPage::CDeviceTextStreamPage(CRemoteConfigDlg* shell, QWidget* parent) : QWidget(parent) {
  setObjectName("178");
  auto* start = AddButton(this, 1642, "start", {20, 20, 90, 28});
  auto* stop = AddButton(this, 1643, "stop", {120, 20, 90, 28});
  AddEdit(this, 1044, {20, 60, 600, 300}, false, true);
  TranslateWindow(this);
  connect(start, &QPushButton::clicked, this, [shell] {
    if (shell->LoginId() > 0) NetSdkStartTextStream(shell->LoginId(), 0, 0, 0);
  });
  connect(stop, &QPushButton::clicked, this, [shell] {
    if (shell->LoginId() > 0) NetSdkStopTextStream(shell->LoginId(), 0);
  });
}

CVehiclePage::CVehiclePage(CRemoteConfigDlg* shell) : CConfigPage(shell, 166) {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("1573");
  tabs_->setTabPosition(QTabWidget::East);
  tabs_->setGeometry(4, 4, 700, 534);
  input_ = new CVehicleInputPage(nullptr);
  delay_ = new CVehicleDelayPage(nullptr);
  text_ = new CDeviceTextStreamPage(shell, nullptr);
  tabs_->addTab(input_, Tr("CarFunc.CarStatus"));
  tabs_->addTab(delay_, Tr("CarFunc.DelaySet"));
  tabs_->addTab(text_, QString::fromUtf8("数据上传"));
  tabs_->hide();
  auto* save = AddButton(this, 1096, "LogType.SaveConfig", {470, 546, 110, 28});
  auto* update = AddButton(this, 1097, "LogType.Update", {590, 546, 110, 28});
  TranslateWindow(this);
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  connect(update, &QPushButton::clicked, this, [this] { Load(); });
}

std::vector<BlockRead> CVehiclePage::Reads() const {
  return {{105, -1, 320}, {106, -1, 12}, {9, -1, 144}};
}

void CVehiclePage::Show(std::vector<Block>& blocks) {
  const Block& abilities = blocks[2];
  offered_ = abilities[kVehicleAbilityA] != 0 && abilities[kVehicleAbilityB] != 0;
  tabs_->setVisible(offered_);
  if (!offered_) return;
  input_->SetData(blocks[0], Shell()->AlarmInputs());
  delay_->SetData(blocks[1]);
}

void CVehiclePage::Clear() {
  tabs_->hide();
  offered_ = false;
}

void CVehiclePage::Save() {
  const LONG login = Shell()->LoginId();
  // Without a load that offered the pages there is nothing read from the device to write back.
  if (login <= 0 || !offered_) return;
  if (!delay_->Collect() || !input_->Collect()) return;
  const Block b105 = input_->Data(), b106 = delay_->Data();
  SaveOutcome outcome;
  Shell()->Exchange([&] {
    if (!outcome.Add(NetSdkSetConfig(login, 105, -1, b105.data(), 320, kExchangeWait))) return;
    outcome.Add(NetSdkSetConfig(login, 106, -1, b106.data(), 12, kExchangeWait));
  });
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
