// Tab 10: the vehicle functions (blocks 105 and 106) of devices that report both vehicle
// abilities in block 9.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "compat/codepage.h"
#include "plugins/marlin/config/ConfigPages.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Byte positions inside block 9. Show() needs both to be nonzero before it offers the tabs, and
// the 144 bytes asked for in Reads() cover them.
constexpr size_t kVehicleAbilityA = 78, kVehicleAbilityB = 79;

}  // namespace

namespace {

// Indexed by the row number of block 105. Rows from 8 on have no name, and SetData() gives them an
// empty label.
constexpr const char* kStates[] = {"CarFunc.RunStatus",     "CarFunc.RightLight", "CarFunc.RightFrontDoor",
                                   "CarFunc.RightBackDoor", "CarFunc.LeftLight",  "CarFunc.LeftFrontDoor",
                                   "CarFunc.LeftBackDoor",  "CarFunc.BackDoor"};
// Control id of each state's check box, parallel to kStates. The ids are not in numeric order (row
// 3 is 1580, row 5 is 1578), so look them up here instead of computing 1575 + k.
constexpr int kStateChecks[] = {1575, 1576, 1577, 1580, 1579, 1578, 1581, 1582};
// As used here, a row holds: byte 0 state selected, byte 1 enabled, int32 at 4 nonzero to lock the
// mode, int32 at 8 the input index, int32 at 12 the mode index.
constexpr size_t kRowSize = 20;
constexpr int kRowStep = 35;

// The rows follow 4 leading bytes, so row 3 starts at 4 + 3 * 20 = 64.
size_t Row(int k) {
  return 4 + static_cast<size_t>(k) * kRowSize;
}

}  // namespace

CVehicleInputPage::CVehicleInputPage(CRemoteConfigDlg* shell, QWidget* parent) : QWidget(parent), shell_(shell) {
  setObjectName("167");
  AddLabel(this, -1, "CarFunc.StateSort", {20, 10, 120, 20});
  auto* select = AddButton(this, 1576, "CarFunc.Select", {150, 6, 90, 26});
  AddLabel(this, -1, "CarFunc.CarStatus", {80, 40, 90, 20});
  AddLabel(this, -1, "CarFunc.InputMode", {190, 40, 120, 20});
  AddLabel(this, -1, "CarFunc.EquipSort", {380, 40, 120, 20});
  // Never shown: its geometry is the template from which SetData() places the rows, so it has to
  // exist before the first SetData().
  AddCheck(this, 1058, "", {20, 40, 20, 20})->hide();
  TranslateWindow(this);
  connect(select, &QPushButton::clicked, this, [this] { SelectStates(); });
}

// Unselected states have no widgets; deleting the null pointer found for them does nothing.
void CVehicleInputPage::DeleteRows() {
  for (int k = 0; k < kRows; ++k)
    for (int id : {6624 + k, 6644 + k, 6664 + k, 6684 + k}) delete Ctl(this, id);
}

// Rebuilds the rows from scratch, since the set of selected states may differ from the last block.
// A block of another size is ignored and the rows show the one already held.
void CVehicleInputPage::SetData(const Block& block105, int inputs) {
  DeleteRows();
  if (block105.size() == block_.size()) block_ = block105;
  inputs_ = std::clamp(inputs, 0, 64);
  const QRect ref = Ctl(this, 1058)->geometry();
  // The reference box's edges as a window rectangle (right and bottom outside it).
  const int L = ref.left(), R = ref.right() + 1;
  // Both edges move down only for rows that are shown, so skipped states leave no gap. With the
  // box at top 40, the first shown row sits at 75 and the second at 110, whatever their k.
  int T = ref.top(), B = ref.bottom() + 1;
  // Makes InputChanged() return at once, so filling the lists cannot raise the duplicate warning.
  building_ = true;
  for (int k = 0; k < kRows; ++k) {
    const auto row = std::span<const uint8_t>(block_).subspan(Row(k), kRowSize);
    if (row[0] == 0) continue;
    T += kRowStep;
    B += kRowStep;
    auto* check = AddCheck(this, 6624 + k, "", {L, T, R - L, B - T});
    auto* name =
        AddLabel(this, 6644 + k, k < 8 ? TranslateKey(kStates[k]) : std::string(), {R + 40, T, 70, B + 10 - T});
    name->setAlignment(Qt::AlignCenter);
    auto* input = AddCombo(this, 6664 + k, {R + 150, T, 150, 24});
    // The list index is the stored value: with 4 inputs, indexes 0 to 3 are inputs 1 to 4 and
    // index 4 is the entry added after the loop.
    for (int i = 1; i <= inputs_; ++i) input->addItem(Tr("ConfigAlarm.AlarmIn") + QString::number(i));
    input->addItem(QString::fromUtf8("全"));
    auto* mode = AddCombo(this, 6684 + k, {R + 340, T, 150, 24});
    FillCombo(mode, {"CarFunc.Opened", "CarFunc.Closed"}, true);
    for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(name), static_cast<QWidget*>(input),
                       static_cast<QWidget*>(mode)})
      w->show();
    check->setChecked(row[1] != 0);
    const int a = GetI32(row, 8), m = GetI32(row, 12);
    // A stored index outside the list, for instance from a device with more inputs, shows as no
    // choice.
    input->setCurrentIndex(a >= 0 && a < input->count() ? a : -1);
    mode->setCurrentIndex(m >= 0 && m < 2 ? m : -1);
    // clicked fires for the user's clicks and not for setChecked(), hence the explicit
    // UpdateRowStates() once all rows stand.
    connect(check, &QCheckBox::clicked, this, [this] { UpdateRowStates(); });
    connect(input, &QComboBox::currentIndexChanged, this, [this, k] { InputChanged(k); });
  }
  building_ = false;
  UpdateRowStates();
}

void CVehicleInputPage::UpdateRowStates() {
  for (int k = 0; k < kRows; ++k) {
    auto* check = Ctl<QCheckBox>(this, 6624 + k);
    if (!check) continue;
    // A nonzero value at offset 4 keeps the mode list disabled even when the row is checked; the
    // input list depends on the check box alone.
    const bool fixed = GetI32(block_, Row(k) + 4) != 0;
    Ctl(this, 6664 + k)->setEnabled(check->isChecked());
    Ctl(this, 6684 + k)->setEnabled(check->isChecked() && !fixed);
  }
}

void CVehicleInputPage::InputChanged(int row) {
  if (building_) return;
  auto* changed = Ctl<QComboBox>(this, 6664 + row);
  const int v = changed->currentIndex();
  if (v < 0) return;
  int shown = 0;
  // The count includes the changed list itself, so 1 means the input is free and 2 or more means
  // another row already has it.
  for (int k = 0; k < kRows; ++k)
    if (auto* list = Ctl<QComboBox>(this, 6664 + k)) shown += list->currentIndex() == v;
  if (shown <= 1) return;
  ShowText(this, "已存在其他输入口", "警告!");
  // This calls InputChanged() again, which stops at the test for a negative index.
  changed->setCurrentIndex(-1);
}

// Writes the widgets back into block_, leaving unselected rows and the lock value at offset 4 as
// they were read. It fails when a selected row lacks its widgets; rows before it are already
// written by then.
bool CVehicleInputPage::Collect() {
  for (int k = 0; k < kRows; ++k) {
    if (block_[Row(k)] == 0) continue;
    auto* check = Ctl<QCheckBox>(this, 6624 + k);
    auto* input = Ctl<QComboBox>(this, 6664 + k);
    auto* mode = Ctl<QComboBox>(this, 6684 + k);
    if (!check || !input || !mode) return false;
    block_[Row(k) + 1] = check->isChecked() ? 1 : 0;
    PutI32(block_, Row(k) + 8, input->currentIndex());
    PutI32(block_, Row(k) + 12, mode->currentIndex());
  }
  return true;
}

void CVehicleInputPage::SelectStates() {
  CVehicleStateSortDlg dialog(shell_, block_, this);
  RunModal(dialog);
}

// Works on its own copy of the block, so cancelling leaves the page's data alone. The boxes fill
// two columns: k = 3 lands at x 190, y 46.
CVehicleStateSortDlg::CVehicleStateSortDlg(CRemoteConfigDlg* shell, const Block& block105, QWidget* parent)
    : QDialog(parent), shell_(shell), block_(block105) {
  setObjectName("168");
  setWindowTitle("CarFunc.StateSort");
  block_.resize(320, 0);
  for (int k = 0; k < 8; ++k) {
    auto* check = AddCheck(this, kStateChecks[k], kStates[k], {20 + (k % 2) * 170, 16 + (k / 2) * 30, 160, 24});
    connect(check, &QCheckBox::clicked, this, [this, k](bool on) {
      block_[Row(k)] = on ? 1 : 0;
      changed_ = true;
    });
  }
  auto* ok = AddButton(this, 1, "OneClick.OK", {100, 140, 90, 28});
  auto* esc = AddButton(this, 2, "Keyboard.Esc", {200, 140, 90, 28});
  resize(360, 180);
  TranslateWindow(this);
  // setChecked() does not emit clicked, so showing the stored states leaves changed_ false.
  for (int k = 0; k < 8; ++k) Ctl<QCheckBox>(this, kStateChecks[k])->setChecked(block_[Row(k)] != 0);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(esc, &QPushButton::clicked, this, &QDialog::reject);
}

// Nothing is sent unless a box was clicked; clicking one twice still counts as a change.
void CVehicleStateSortDlg::Ok() {
  if (changed_ && shell_) shell_->SaveVehicleStateSort(block_);
  accept();
}

CVehicleDelayPage::CVehicleDelayPage(QWidget* parent) : QWidget(parent) {
  setObjectName("169");
  const std::tuple<int, int, const char*, int> rows[] = {{1579, 1044, "CarFunc.DelayOpen", 20},
                                                         {1580, 1046, "CarFunc.DelayClose", 100}};
  for (const auto& [check_id, edit_id, heading, y] : rows) {
    AddLabel(this, -1, heading, {20, y, 200, 20});
    auto* check = AddCheck(this, check_id, "ConfigAlarm.Enable", {20, y + 26, 120, 24});
    AddLabel(this, -1, "ConfigAlarm.LatchSecond", {150, y + 28, 80, 20});
    auto* edit = AddEdit(this, edit_id, {234, y + 26, 80, 24}, true);
    AddLabel(this, -1, "ConfigGeneral.Minute", {320, y + 28, 60, 20});
    connect(check, &QCheckBox::clicked, edit, [edit](bool on) { edit->setEnabled(on); });
  }
  TranslateWindow(this);
}

namespace {
// Control id, byte offset and kind of each field. The last int32 starts at 8 and ends at 12, the
// length of block 106.
constexpr Field kDelay[] = {
    {1579, 0, FieldKind::kCheck8, 1},
    {1580, 1, FieldKind::kCheck8, 1},
    {1044, 4, FieldKind::kInt32},
    {1046, 8, FieldKind::kInt32},
};
}  // namespace

void CVehicleDelayPage::SetData(const Block& block106) {
  if (block106.size() == block_.size()) block_ = block106;
  ShowFields(this, kDelay, block_);
  // The click handlers do not run when ShowFields() sets the boxes, so the edits are matched to
  // them here.
  Ctl(this, 1044)->setEnabled(Ctl<QCheckBox>(this, 1579)->isChecked());
  Ctl(this, 1046)->setEnabled(Ctl<QCheckBox>(this, 1580)->isChecked());
}

bool CVehicleDelayPage::Collect() {
  CollectFields(this, kDelay, block_);
  return true;
}

namespace {

// The text pages alive: the SDK's thread hands a line only to a page still in this set, and the
// page's own thread shows it.
std::mutex g_text_lock;
std::set<CDeviceTextStreamPage*> g_text_pages;  // guarded by g_text_lock

// Runs on the SDK's thread. The text is copied into a QString first, so the queued call does not
// depend on the SDK's buffer, and user is only compared as an address until the set confirms the
// page.
void COMPAT_STDCALL OnTextData(LONG, LONG, const char* text, LONG length, intptr_t user) {
  if (!text || length <= 0) return;
  // A line longer than the page shows is cut (on a character boundary of the device's code page).
  const size_t n = strnlen(text, std::min<size_t>(static_cast<size_t>(length), CDeviceTextStreamPage::kMaxText));
  const QString line = QString::fromStdString(compat::Gb2312ToUtf8(std::string(text, n)));
  auto* page = reinterpret_cast<CDeviceTextStreamPage*>(user);
  // Held until the call is queued, so the page cannot be destroyed between the check and the post.
  // Qt drops queued calls whose receiver is gone.
  std::lock_guard g(g_text_lock);
  if (!g_text_pages.count(page)) return;
  QMetaObject::invokeMethod(
      page, [page, line] { page->ShowLine(line); }, Qt::QueuedConnection);
}

}  // namespace

CDeviceTextStreamPage::CDeviceTextStreamPage(CRemoteConfigDlg* shell, QWidget* parent) : QWidget(parent) {
  setObjectName("178");
  auto* start = AddButton(this, 1642, "start", {20, 20, 90, 28});
  auto* stop = AddButton(this, 1643, "stop", {120, 20, 90, 28});
  AddEdit(this, 1044, {20, 60, 600, 300}, false, true);
  start->setDefault(true);
  {
    std::lock_guard g(g_text_lock);
    g_text_pages.insert(this);
  }
  connect(start, &QPushButton::clicked, this, [this, shell] {
    const LONG login = shell->LoginId();
    if (login <= 0) return;
    // The page's address travels as the user value and comes back in OnTextData(), which is why
    // the constructor registers the page before any stream can start.
    if (NetSdkStartTextStream(login, 0, reinterpret_cast<intptr_t>(&OnTextData), reinterpret_cast<intptr_t>(this)) == 1)
      ShowText(this, "success in start");
  });
  connect(stop, &QPushButton::clicked, this, [this, shell] {
    const LONG login = shell->LoginId();
    if (login <= 0) return;
    if (NetSdkStopTextStream(login, 0) == 1) ShowText(this, "success in stop!");
  });
}

// Waits for a callback that holds the lock; later ones no longer find the page and drop their
// line.
CDeviceTextStreamPage::~CDeviceTextStreamPage() {
  std::lock_guard g(g_text_lock);
  g_text_pages.erase(this);
}

// Each line replaces the one before it.
void CDeviceTextStreamPage::ShowLine(const QString& line) {
  Ctl<QLineEdit>(this, 1044)->setText(line);
}

CVehiclePage::CVehiclePage(CRemoteConfigDlg* shell) : CConfigPage(shell, 166) {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("1573");
  tabs_->setTabPosition(QTabWidget::East);
  tabs_->setGeometry(4, 4, 700, 534);
  input_ = new CVehicleInputPage(shell, nullptr);
  delay_ = new CVehicleDelayPage(nullptr);
  text_ = new CDeviceTextStreamPage(shell, nullptr);
  // The pages are created without a parent; addTab() hands them to the tab widget, which then owns
  // them.
  tabs_->addTab(input_, Tr("CarFunc.CarStatus"));
  tabs_->addTab(delay_, Tr("CarFunc.DelaySet"));
  tabs_->addTab(text_, Tr("CarFunc.DataUpload"));
  tabs_->hide();
  auto* save = AddButton(this, 1096, "LogType.SaveConfig", {470, 546, 110, 28});
  auto* update = AddButton(this, 1097, "LogType.Update", {590, 546, 110, 28});
  TranslateWindow(this);
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  AddSaveButton(save);
  connect(update, &QPushButton::clicked, this, [this] {
    input_->DeleteRows();
    Load();
  });
}

std::vector<BlockRead> CVehiclePage::Reads() const {
  // Show() takes the blocks by this order: 0 is 105, 1 is 106, 2 is block 9. The first two lengths
  // must agree with those in Save().
  return {{105, -1, 320}, {106, -1, 12}, {9, -1, 144}};
}

void CVehiclePage::Show(std::vector<Block>& blocks) {
  const Block& abilities = blocks[2];
  offered_ = abilities[kVehicleAbilityA] != 0 && abilities[kVehicleAbilityB] != 0;
  tabs_->setVisible(offered_);
  // The pages keep their earlier data here; the hidden tabs and the false offered_ keep it from
  // being seen or saved.
  if (!offered_) return;
  input_->SetData(blocks[0], Shell()->AlarmInputs());
  delay_->SetData(blocks[1]);
}

void CVehiclePage::Clear() {
  SetRead(false);
  input_->DeleteRows();
  tabs_->hide();
  offered_ = false;
}

void CVehiclePage::Save() {
  if (!CheckRead()) return;
  const LONG login = Shell()->LoginId();
  // Without a load that offered the pages there is nothing read from the device to write back.
  if (login <= 0 || !offered_) return;
  // Both pages are collected before anything is sent, so a failure here leaves the device
  // unchanged.
  if (!delay_->Collect() || !input_->Collect()) return;
  const Block b105 = input_->Data(), b106 = delay_->Data();
  SaveOutcome outcome;
  // The lambda uses locals by reference and ReportSave() reads the outcome next, so this relies on
  // Exchange() finishing the work before it returns.
  Shell()->Exchange([&] {
    // If block 105 fails, 106 is not sent; if 106 fails, 105 has already been written.
    if (!outcome.Add(NetSdkSetConfig(login, 105, -1, b105.data(), 320, kExchangeWait))) return;
    outcome.Add(NetSdkSetConfig(login, 106, -1, b106.data(), 12, kExchangeWait));
  });
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
