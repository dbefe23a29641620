// Tab 0: the device information record (read-only) and block 18, the general settings.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "plugins/marlin/config/ConfigPages.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// ShowRecord reads 816 + 192 = 1008 bytes from one pointer, so a record handed to it must be at
// least that long.
constexpr uint32_t kInfo = 816;  // block 18 follows the device information in the cache

// Block 18's fields as the page edits them (offsets within the block).
constexpr Field kBlock18[] = {
    {1029, 32, FieldKind::kInt32},    {1030, 36, FieldKind::kIndex32},  {1175, 44, FieldKind::kText, 64},
    {1031, 112, FieldKind::kInt32},   {1032, 116, FieldKind::kIndex32}, {1039, 120, FieldKind::kIndex32},
    {1033, 124, FieldKind::kIndex32}, {1037, 128, FieldKind::kIndex32}, {1038, 132, FieldKind::kIndex32},
};

// The device information's counts, shown as decimal text.
constexpr Field kInfoFields[] = {
    {1014, 288, FieldKind::kInt32},    {1047, 292, FieldKind::kInt32},  {1016, 296, FieldKind::kInt32},
    {1017, 300, FieldKind::kInt32},    {1023, 304, FieldKind::kInt32},  {1024, 308, FieldKind::kInt32},
    {1025, 312, FieldKind::kInt32},    {1015, 316, FieldKind::kInt32},  {1046, 324, FieldKind::kInt32},
    {1013, 224, FieldKind::kText, 64}, {1098, 0, FieldKind::kText, 64},
};

// A caption and its read-only edit. A label_id of -1 marks a caption that is not looked up again;
// the run time's label has its own number because ShowRecord shows and hides it.
struct Row {
  int label_id;
  const char* key;
  int edit_id;
};

}  // namespace

// Captions are created with their keys as text and TranslateWindow then replaces them, so it has
// to run after the last label and button exist. The lists are filled later because FillCombo does
// its own translating and TranslateWindow leaves combo boxes alone. Clear comes last, since it
// takes away the selection a freshly filled list has.
CGeneralConfigPage::CGeneralConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 129) {
  // The read-only identity, two columns.
  const Row info[] = {
      {-1, "ConfigGeneral.SerialNumber", 1013},
      {-1, "Version.Channel", 1014},
      {-1, "ConfigGeneral.VideoOutChannel", 1047},
      {-1, "ConfigGeneral.AudioInChannel", 1015},
      {-1, "Version.AlarmIn", 1016},
      {-1, "Version.AlarmOut", 1017},
      {-1, "ConfigGeneral.TalkInChannel", 1023},
      {-1, "ConfigGeneral.TalkOutChannel", 1024},
      {-1, "Version.ExChannel", 1025},
      {-1, "WebTitle.DigitalChannel", 1046},
      {-1, "Version.SystemVersion", 1098},
      {-1, "Version.ReleaseDate", 1099},
      {1551, "Vesion.RunTime", 1044},
  };
  int i = 0;
  for (const Row& r : info) {
    // Even entries go left (x = 10), odd ones right (x = 350), with 30 pixels a row. The last
    // entry, i = 12, lands at x = 10, y = 190, just above the editable settings, which start at
    // 230.
    const int x = (i % 2) * 340 + 10;
    const int y = (i / 2) * 30 + 10;
    AddLabel(this, r.label_id, r.key, {x, y + 2, 130, 22});
    AddEdit(this, r.edit_id, {x + 135, y, 190, 24}, false, true);
    ++i;
  }
  // Both stay hidden until ShowRecord gets a run time other than 0.
  Ctl(this, 1551)->hide();
  Ctl(this, 1044)->hide();
  // The editable settings.
  const int top = 230;
  AddLabel(this, -1, "ConfigGeneral.RemoteAddr", {10, top + 2, 130, 22});
  AddEdit(this, 1029, {145, top, 190, 24});
  AddLabel(this, -1, "Desktop.DevName", {350, top + 2, 130, 22});
  // 63 characters fit the 64-byte field beside its terminator only when each takes one byte.
  // PutText counts code-page bytes, so 40 double-byte characters are cut to 31 (62 bytes).
  AddEdit(this, 1175, {485, top, 190, 24})->setMaxLength(63);
  AddLabel(this, -1, "ConfigGeneral.DiskFull", {10, top + 32, 130, 22});
  AddCombo(this, 1030, {145, top + 30, 190, 24});
  AddLabel(this, -1, "ConfigGeneral.StandbyTime", {350, top + 32, 130, 22});
  AddEdit(this, 1031, {485, top + 30, 190, 24}, true);
  AddLabel(this, -1, "ConfigGeneral.VideoMode", {10, top + 62, 130, 22});
  AddCombo(this, 1032, {145, top + 60, 190, 24});
  AddLabel(this, -1, "ConfigGeneral.LanguageSelect", {350, top + 62, 130, 22});
  AddCombo(this, 1039, {485, top + 60, 190, 24});
  AddLabel(this, -1, "ConfigGeneral.DateFormat", {10, top + 92, 130, 22});
  AddCombo(this, 1033, {145, top + 90, 190, 24});
  AddLabel(this, -1, "ConfigGeneral.DateSpector", {350, top + 92, 130, 22});
  AddCombo(this, 1037, {485, top + 90, 190, 24});
  AddLabel(this, -1, "ConfigGeneral.TimeFormat", {10, top + 122, 130, 22});
  AddCombo(this, 1038, {145, top + 120, 190, 24});
  AddSaveAndUpdate(1096, 1097, [this] { Save(); });
  TranslateWindow(this);

  // For these lists the position of an item is the value stored in block 18, so the order must not
  // change: "MM-DD-YYYY" is index 1 and is written as 1 at offset 124.
  FillCombo(Ctl<QComboBox>(this, 1030), {"ConfigGeneral.DiskFullStop", "ConfigGeneral.DiskFullOverwrite"}, true);
  FillCombo(Ctl<QComboBox>(this, 1033), {"YYYY-MM-DD", "MM-DD-YYYY", "DD-MM-YYYY"}, false);
  FillCombo(Ctl<QComboBox>(this, 1037), {"\" . \"", "\" - \"", "\" / \""}, false);
  FillCombo(Ctl<QComboBox>(this, 1038), {"ConfigGeneral.Time24", "ConfigGeneral.Time12"}, true);
  FillCombo(Ctl<QComboBox>(this, 1032), {"PAL", "NTSC"}, false);
  FillCombo(Ctl<QComboBox>(this, 1039),
            {"ConfigGeneral.English", "ConfigGeneral.SimpChinese", "ConfigGeneral.TradChinese", "ConfigGeneral.Italian",
             "ConfigGeneral.Spanish", "ConfigGeneral.Japanese", "ConfigGeneral.Russian", "ConfigGeneral.French",
             "ConfigGeneral.German"},
            true);
  Clear();
}

// Splits a count of seconds into days and a clock time without padding: 93784 gives 1 day and
// 2:3:4. The day part is left out when it is 0, and a count of 0 gives an empty text, which
// ShowRecord takes as the sign to hide the field.
QString CGeneralConfigPage::RunTimeText(uint32_t v) {
  if (v == 0) return {};
  const uint32_t s = v % 60, m = (v / 60) % 60, h = (v / 3600) % 24, d = v / 86400;
  if (d > 0) return QString("%1%2 %3:%4:%5").arg(d).arg(Tr("Vesion.Day")).arg(h).arg(m).arg(s);
  return QString("%1:%2:%3").arg(h).arg(m).arg(s);
}

// Reads only block 18 from the device; the device information shown with it is what the cache
// already holds. The page is marked unread before the exchange and read only after the record is
// on show, so a failed read leaves it unread.
void CGeneralConfigPage::Load() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) {
    ShowMessage(this, "Login.LoginFail");
    return;
  }
  std::optional<Block> b18;
  SetRead(false);
  Shell()->Exchange([&] { b18 = ReadBlock(login, {18, 0, 192}); });
  if (!b18) return ShowReadFailure();
  // ReadBlock succeeds only with all 192 bytes, so this replaces exactly the cached copy of the
  // block.
  std::copy(b18->begin(), b18->end(), Shell()->Cache().begin() + kInfo);
  ShowRecord(Shell()->Cache().data());
  SetRead(true);
}

// Expects the cache layout: 816 bytes of device information, then block 18. A null record leaves
// the page as it is.
void CGeneralConfigPage::ShowRecord(const uint8_t* record) {
  if (!record) return;
  const std::span<const uint8_t> info(record, kInfo);
  ShowFields(this, kInfoFields, info);
  // The cast keeps a count above 2147483647 positive, so the divisions in RunTimeText still work.
  const QString run = RunTimeText(static_cast<uint32_t>(GetI32(info, 328)));
  Ctl<QLineEdit>(this, 1044)->setText(run);
  Ctl(this, 1044)->setVisible(!run.isEmpty());
  Ctl(this, 1551)->setVisible(!run.isEmpty());
  // Built from six numbers, which is why 1099 is not in kInfoFields. The values 2014, 3, 5, 9, 7,
  // 0 read "2014.3.5  9:7:0"; the four bytes at 204 are not used.
  Ctl<QLineEdit>(this, 1099)
      ->setText(QString("%1.%2.%3  %4:%5:%6")
                    .arg(GetI32(info, 192))
                    .arg(GetI32(info, 196))
                    .arg(GetI32(info, 200))
                    .arg(GetI32(info, 208))
                    .arg(GetI32(info, 212))
                    .arg(GetI32(info, 216)));
  ShowFields(this, kBlock18, std::span<const uint8_t>(record + kInfo, 192));
}

// Marks the page unread as well as emptying it, so blank controls do not count as settings read
// from the device.
void CGeneralConfigPage::Clear() {
  SetRead(false);
  for (QLineEdit* e : findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) e->clear();
  for (QComboBox* c : findChildren<QComboBox*>(Qt::FindDirectChildrenOnly)) c->setCurrentIndex(-1);
}

void CGeneralConfigPage::Save() {
  if (!CheckRead()) return;
  // These four lists must have a selection or nothing is sent. The video mode (1032) and language
  // (1039) may lack one: a language value of 12 matches none of the nine items, shows as no
  // selection, and CollectFields sends it back unchanged.
  for (int id : {1030, 1033, 1037, 1038})
    if (Ctl<QComboBox>(this, id)->currentIndex() < 0) return;
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  // The block is read afresh: the bytes the page does not edit go back as the device has them now.
  std::optional<Block> b18;
  Shell()->Exchange([&] { b18 = ReadBlock(login, {18, 0, 192}); });
  if (!b18) return ShowReadFailure();
  CollectFields(this, kBlock18, *b18);
  // Starts below 1, the least value SaveOutcome takes as a success, so only a result from the SDK
  // can make this a save.
  LONG r = 0;
  Shell()->Exchange([&] { r = NetSdkSetConfig(login, 18, 0, b18->data(), 192, kExchangeWait); });
  SaveOutcome outcome;
  outcome.Add(r);
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
