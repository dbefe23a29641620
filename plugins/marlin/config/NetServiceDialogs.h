#pragma once
// The network service dialogs of the service list page (tab 14). Each dialog edits a private
// copy of one configuration block; the page reads the block before it shows the dialog and sends
// the copy of every dialog confirmed with OK at its save. Most dialogs are a form: a table of
// rows (controls), a table of fields (what Load shows and OK writes), an enable rule and the
// checks of their numbers; the services of five entries in one block share one multi-entry form.

#include <QDialog>
#include <string>
#include <vector>

#include "plugins/marlin/config/MarlinForm.h"

class QComboBox;
class QListWidget;
class QTreeWidget;

namespace marlin {

// A control of a service form, placed in rows from the top.
enum class RowKind { kCheck, kEdit, kDigits, kPassword, kCombo, kIpv4, kLabel };
struct FormRow {
  int id;
  const char* label;  // translation key of the label (of the check box itself for kCheck)
  RowKind kind;
  int max_length = 0;
};

// A number of an edit checked when OK is pressed (outside: the range message, the dialog stays).
struct RangeCheck {
  int id;
  int32_t min, max;
};

// What a number edit does when the focus leaves it with a value outside [min, max].
struct LeaveRule {
  int id;
  int32_t min, max;
  const char* below;  // the text put in its place ("" empties the edit)
  const char* above;
};

// The common behaviour of every service dialog: a hidden popup of its own, the block copy and the
// "changed" flag; OK runs the checks, writes the values and sets "changed"; Cancel leaves both.
class COMPAT_EXPORT CNetServiceDlg : public QDialog {
 public:
  CNetServiceDlg(int template_id, const char* caption, uint32_t size);
  uint32_t Size() const { return size_; }
  // Copies the block (a block of another size is ignored), clears "changed", shows the values.
  virtual void Load(const Block& block);
  bool Changed() const { return changed_; }
  const Block& Data() const { return block_; }
  Block& Data() { return block_; }
  // The OK and Cancel buttons.
  void Ok();
  void Cancel();

 protected:
  // The controls of the rows, one below the other, and the OK and Cancel buttons under them.
  void BuildRows(std::initializer_list<FormRow> rows);
  void AddButtons();
  virtual void ShowValues() { ShowFields(this, fields_, block_); }
  // The checks of OK: the range checks by default.
  virtual bool Check();
  virtual void Collect() { CollectFields(this, fields_, block_); }
  // The enable rule: the check box enables the governed controls (the check box stays enabled).
  void SetEnableRule(int check, std::vector<int> governed);
  virtual void ApplyEnable();
  void AddLeaveRules(std::initializer_list<LeaveRule> rules);

  Block block_;
  bool changed_ = false;
  bool cancel_clears_ = false;
  std::vector<Field> fields_;
  std::vector<RangeCheck> checks_;
  int enable_ = 0;
  std::vector<int> governed_;
  int next_y_ = 16;

 private:
  uint32_t size_;
};

// ---- Single-block forms (the tables are in NetServiceDialogs.cpp) --------------------------

class COMPAT_EXPORT CNetUpnpDlg : public CNetServiceDlg {
 public:
  CNetUpnpDlg();

 protected:
  void ShowValues() override;
  void Collect() override;
};

class COMPAT_EXPORT CNetMobileDlg : public CNetServiceDlg {
 public:
  CNetMobileDlg();
};
class COMPAT_EXPORT CNetRtspDlg : public CNetServiceDlg {
 public:
  CNetRtspDlg();
};
class COMPAT_EXPORT CNetPppoeDlg : public CNetServiceDlg {
 public:
  CNetPppoeDlg();
};
class COMPAT_EXPORT CNetNtpDlg : public CNetServiceDlg {
 public:
  CNetNtpDlg();
  static const char* TimeZone(int index);
};

class COMPAT_EXPORT CNetEmailDlg : public CNetServiceDlg {
 public:
  CNetEmailDlg();
  // The receiver text of the five slots: each slot other than "none" followed by ";".
  static QString JoinReceivers(const Block& block);

 protected:
  void ShowValues() override;
  bool Check() override;
  void Collect() override;
};

class COMPAT_EXPORT CNetFtpDlg : public CNetServiceDlg {
 public:
  CNetFtpDlg();
};
class COMPAT_EXPORT CNetDasDlg : public CNetServiceDlg {
 public:
  CNetDasDlg();
};
class COMPAT_EXPORT CNetDualServerDlg : public CNetServiceDlg {
 public:
  CNetDualServerDlg();
};
class COMPAT_EXPORT CNetPlatformIdDlg : public CNetServiceDlg {
 public:
  CNetPlatformIdDlg();
};
class COMPAT_EXPORT CNetCorpPlatformDlg : public CNetServiceDlg {
 public:
  CNetCorpPlatformDlg();

 protected:
  void ApplyEnable() override;
};
class COMPAT_EXPORT CNetSyncPlatformDlg : public CNetServiceDlg {
 public:
  CNetSyncPlatformDlg();
};
class COMPAT_EXPORT CNetWirelessDlg : public CNetServiceDlg {
 public:
  CNetWirelessDlg();
};
class COMPAT_EXPORT CNetInfoDlg : public CNetServiceDlg {
 public:
  CNetInfoDlg();

 protected:
  void ShowValues() override;
};
class COMPAT_EXPORT CNetShortMsgDlg : public CNetServiceDlg {
 public:
  CNetShortMsgDlg();
};
class COMPAT_EXPORT CNetMultiMediaDlg : public CNetServiceDlg {
 public:
  CNetMultiMediaDlg();
};

// ---- Five entries in one block --------------------------------------------------------------

// The entry's layout: its size, where its name lies, what marks an empty entry, the combo that
// chooses it, and the fields (offsets inside the entry).
struct EntryForm {
  uint32_t entry_size;
  uint32_t name_offset;
  uint32_t name_width;
  const char* empty_marker;
  int combo;
};

class COMPAT_EXPORT CNetMultiEntryDlg : public CNetServiceDlg {
 public:
  static constexpr int kEntries = 5;
  CNetMultiEntryDlg(int template_id, const char* caption, uint32_t size, const EntryForm& form);
  void Load(const Block& block) override;
  int Current() const { return current_; }
  QComboBox* Choice() const;
  QString EntryName(int entry) const;

 protected:
  // The entry that combo row shows (-1: none).
  virtual int EntryOf(int row) const;
  // The names the combo lists after a load.
  virtual std::vector<QString> Names() const;
  virtual void ShowEntry(int row);
  virtual void StoreEntry(int row);
  void ShowValues() override {}
  void Collect() override { StoreEntry(current_); }
  void Switch(int row);
  std::vector<Field> EntryFields(int entry) const;

  EntryForm form_;
  std::vector<QString> names_;  // the combo's names, in combo order
  int current_ = 0;
  bool filling_ = false;
};

class COMPAT_EXPORT CNetDdnsDlg : public CNetMultiEntryDlg {
 public:
  CNetDdnsDlg();
  // Blocks 38 and 15 (the providers).
  void LoadBoth(const Block& block38, const Block& block15);

 protected:
  std::vector<QString> Names() const override;
  void ShowEntry(int row) override;

 private:
  void Layout(int row);
  Block providers_ = Block(324, 0);
};

class COMPAT_EXPORT CNetArspDlg : public CNetMultiEntryDlg {
 public:
  CNetArspDlg();
  void Load(const Block& block) override;

 protected:
  void showEvent(QShowEvent* event) override;
};

class COMPAT_EXPORT CNetAlarmCenterDlg : public CNetMultiEntryDlg {
 public:
  CNetAlarmCenterDlg();

 protected:
  int EntryOf(int row) const override;
  std::vector<QString> Names() const override;
  void StoreEntry(int row) override;
};

// ---- Wi-Fi and the IP filter ----------------------------------------------------------------

class COMPAT_EXPORT CNetWifiDlg : public CNetServiceDlg {
 public:
  static constexpr uint32_t kApRecord = 140;
  CNetWifiDlg();
  void Load(const Block& block) override;
  // Set by the page before each Load: the device is built on or after 22 June 2012, and the
  // DHCP choice of its Wi-Fi interface (block 37 byte 66).
  void SetNewerDevice(bool newer) { newer_ = newer; }
  bool NewerDevice() const { return newer_; }
  void SetDhcp(bool on) { dhcp_ = on; }
  bool Dhcp() const { return dhcp_; }
  // The login the search button reads block 67 with (set by the page).
  void SetLogin(LONG login) { login_ = login; }
  // The search button: reads block 67 and lists the access points.
  void Search();
  QTreeWidget* List() const;

 protected:
  bool Check() override;
  void Collect() override;
  void ApplyEnable() override;

 private:
  void Pick(int row);
  void ShowEncryption(const QString& type);
  void KeyTypeChanged(int index);
  Block aps_ = Block(4484, 0);
  int aps_count_ = 0;
  int picked_ = -1;
  int key_type_ = 1;
  LONG login_ = 0;
  bool newer_ = false, dhcp_ = false;
};

class COMPAT_EXPORT CNetIpFilterDlg : public CNetServiceDlg {
 public:
  static constexpr int kSlots = 64;
  CNetIpFilterDlg();
  void Load(const Block& block) override;
  void Add();
  void Delete();
  QTreeWidget* List() const;
  int ShownType() const;

 protected:
  void Collect() override;

 private:
  void TypeChanged();
  void Fill();
  void Rewrite();
  uint32_t ListOffset(int type) const { return type == 0 ? 4 : 260; }
};

}  // namespace marlin
