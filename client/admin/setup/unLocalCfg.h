#pragma once
// The "Param Setup" page of the settings hub: the client's local settings (the settings file and
// the registry value OneApp), the FTP, mail and relay-platform connections, a test mail, the
// rebuild of the video and picture indexes, and the configuration backup (export and import of
// an archive made by Packvault).
//
// Passwords go to the settings layer in clear; it alone protects them. A settings write that
// fails (the layer raises) shows "Save Failure!", is logged and stops the save, so "Save Success"
// means the file holds every value. An import is not applied to the running client (whose
// managers would write their old data over it): it is staged in the data home and applied by
// ApplyStagedImport, which the program calls at its next start before any manager loads. Only
// the names the backup list Cfgvault.dll holds are taken from an archive; Packvault refuses
// archives whose entries would land outside their folder. GUI thread only.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QTimer;
class QLineEdit;
class QSpinBox;
class QStackedWidget;
namespace corvel {
class TImgBtn;
class TRecordCore;
}  // namespace corvel

// What the page uses of the relay platform's publisher, which the main window owns and which
// outlives the page; empty members: no relay client.
struct TRelaySwitch {
  // Switches the client over to a new server, port or user; returns at once (the switch-off
  // talks to the server behind the page).
  std::function<void(const std::string& Host, int Port, const std::string& User)> SwitchTo;
  // A switch is still under way.
  std::function<bool()> Stopping;
};

// The backup items of Cfgvault.dll (Folder: the program's when empty): each child's FILENAME,
// a path relative to the data home; a name without an extension is a folder. The installed
// list is made from the data home's layout (client/base/HomeLayout.h).
std::vector<std::string> ReadBackupItems(const std::filesystem::path& Folder = {});

// Applies an import staged by the page (the data home's "import" folder): each staged file or
// folder replaces its item (a file only by a complete copy), then the stage is removed. Every
// staged item is first read by its loader again; when one would not load, nothing is applied and
// the stage is kept as "import.bad". True when there was one and it applied. The program calls
// it first, before any manager reads its file.
bool ApplyStagedImport(const std::filesystem::path& ListFolder = {});

class TfrmLocalCfg : public QWidget {
 public:
  struct TKey;  // one key of the page (the table in the unit)

  explicit TfrmLocalCfg(QWidget* Parent = nullptr, TRelaySwitch Relay = {});
  ~TfrmLocalCfg() override;

  void FormCreate();
  void FormShow();
  void ShowSheet(int Index);
  // Save; true when every value was written.
  bool btnSaveClick();
  void btnDefaultClick();
  bool btnPlayWaveClick();
  // The test mail: 0 when the server accepted it. While it runs the page says it waits; its
  // outcome, with the reason of a failure, stays on the mail sheet, and one not yet shown for
  // long (the page was left) shows again when the page shows next for the same user.
  int btnTestMailClick();
  // Rebuilds the video (Mode 0) or picture (1) index into a new file beside it, then puts that in
  // place through the recorder (Recorder; without one directly), carrying the rows recording
  // added meanwhile: the rows indexed, -1 on failure (the old index kept).
  int RebuildIndex(int Mode);
  // The running recorder, whose index the rebuild swaps (set by the hub; may stay null).
  corvel::TRecordCore* Recorder = nullptr;
  // The "Config Manager" sheet's backup: "..." (save) puts the chosen file into edtExportFile,
  // Export exports into it; "..." (open) puts the chosen backup into edtImportFile, checks it and
  // enables Import when it is good (its items, -1), Import imports it.
  void btnSaveFileClick();
  int btnExportClick();
  int btnOpenFileClick();
  bool btnImportClick();
  // The two dialogs (dlgSave, dlgOpen): the chosen file, empty when cancelled (tests set them).
  std::function<std::string()> AskSaveFile;
  std::function<std::string()> AskOpenFile;
  // Export into File: the number of items exported, -1 on failure, which a prompt reports with
  // its reason. The items the home does not have are left out.
  int ExportBackup(const std::string& File);
  // Checks File as a backup: the number of items it holds, -1 when it is no good backup.
  int CheckBackup(const std::string& File);
  // Stages the backup for the next start: true when staged. Each staged item is first read by
  // the client's loader of that item (the device tree's, the users', the plan's ...); one that
  // would not load refuses the import with its reason and stages nothing.
  bool ImportBackup(const std::string& File);

  // The saved language code and whether the skin differs from the one at creation.
  std::string LanguageCode() const;
  bool SkinChanged() const;

  // Where Cfgvault.dll lies (the program's folder when empty).
  std::filesystem::path BackupListFolder;

  // Run after a save (the hub's ParamSaved); it sets Restarting when the client restarts.
  std::function<void(TfrmLocalCfg* Page)> OnSaved;
  bool Restarting = false;

  QStackedWidget* pgcSheets = nullptr;
  corvel::TImgBtn* btnSave = nullptr;
  corvel::TImgBtn* btnDefault = nullptr;
  corvel::TImgBtn* btnTestMail = nullptr;
  corvel::TImgBtn* btnRebuildVideo = nullptr;
  corvel::TImgBtn* btnRebuildPicture = nullptr;
  QComboBox* cmbSkin = nullptr;
  QComboBox* cmbLanguage = nullptr;
  QComboBox* cmbAlarmWave = nullptr;
  QLineEdit* edtExportFile = nullptr;
  QLineEdit* edtImportFile = nullptr;
  corvel::TImgBtn* btnSaveFile = nullptr;
  corvel::TImgBtn* btnExport = nullptr;
  corvel::TImgBtn* btnOpenFile = nullptr;
  corvel::TImgBtn* btnImport = nullptr;
  QFileDialog* dlgSave = nullptr;
  QFileDialog* dlgOpen = nullptr;
  QLabel* lbTip = nullptr;
  // "Stopping the relay client..." while a switch-off of the relay client runs (after a save that
  // changed its settings); empty otherwise.
  QLabel* lbRelayState = nullptr;
  // The test mail's state: that it waits, then its outcome.
  QLabel* lbMailState = nullptr;

  // The control of a key (its object name is the key).
  QWidget* Control(const std::string& Key) const;

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  void ReadKeys();
  bool WriteKeys(std::string* error);
  QWidget* MakeControl(const TKey& Key, QWidget* Sheet, int X, int Y);
  std::filesystem::path WorkFolder() const;
  // The export's work: the items packed, or -1 with *Reason naming the step that failed.
  int PackBackup(const std::string& File, std::string* Reason);
  // Shows whether the relay client is being switched over, and polls until it is done.
  void ShowRelayState();
  // The unread test mail outcome of the logged-in user, on the mail sheet and in a balloon.
  void ShowMailOutcome();

  TRelaySwitch relay_;
  QTimer* relay_poll_ = nullptr;
  QTimer* mail_read_ = nullptr;  // the outcome counts as read when it fires with the page shown
  std::map<std::string, QWidget*> controls_;
  std::map<std::string, int> hidden_;  // hidden keys: the value read at creation
  int skin_at_create_ = 0;
  std::vector<std::string> items_;
};
