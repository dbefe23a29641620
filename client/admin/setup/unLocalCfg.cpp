/*
 * Edits the client's settings on three sheets, exports and imports a backup of the configuration,
 * sends a test mail and rebuilds the recording indexes. One key table drives the settings: the
 * constructor makes a control or a hidden value for each row, ReadKeys fills them and WriteKeys
 * stores them, while the relay platform's fields are handled beside the table. An import does not
 * touch the live files: ImportBackup unpacks into a stage folder and test-loads the items there,
 * and ApplyStagedImport copies them into the data home at a later start. Export, check and import
 * share one work folder, so they must not overlap.
 */
#include "client/admin/setup/unLocalCfg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <pugixml.hpp>
#include <stdexcept>
#include <system_error>

#include "client/admin/AlarmClass.h"
#include "client/admin/EMapFile.h"
#include "client/admin/MailCore.h"
#include "client/admin/setup/AdminSession.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/CameraGroup.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/RegParams.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/XmlDataFile.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/WaitForm.h"
#include "client/recording/IndexRebuild.h"
#include "client/recording/RecordCore.h"
#include "client/recording/RecordPlan.h"
#include "compat/codepage.h"
#include "compat/debug.h"
#include "compat/library.h"
#include "compat/paths.h"
#include "compat/profile.h"

namespace fs = std::filesystem;

namespace {

// The kind decides both the widget and the storage. Bool, IntBox and Registry are all check boxes,
// but are stored as a boolean setting, as an integer 0 or 1 and as a registry value; Combo stores
// the selected index. A key given the wrong kind would be read and written in another form than
// before.
enum class TKind { Bool, IntBox, Spin, Combo, Text, Password, Registry, Radio };
// A value outside any real default, since 0 is itself a valid one for many keys.
constexpr int kNoDefault = INT_MIN;

}  // namespace

// One row of the key table. Key serves as the setting's name, as the index into controls_ or
// hidden_ and as the widget's object name. Def applies when the setting is absent, DefaultButton
// when the user asks for the defaults; text kinds ignore Def and start empty.
struct TfrmLocalCfg::TKey {
  const char* Key;
  TKind Kind;
  const char* Label;
  int Def;
  int DefaultButton;  // what "Default" writes, kNoDefault: nothing
  int Min, Max;
  int Sheet;  // 0 "Param Setup", 1 "Advanced Setup", -1 hidden
};

namespace {

using TKey = TfrmLocalCfg::TKey;

// Every key of the page, in the order Save writes them.
const TKey kKeys[] = {
    {"AutoRun", TKind::Bool, "To start with the system", 0, 0, 0, 1, 0},
    {"SaveSoftState", TKind::Bool, "Remain preview state", 1, 1, 0, 1, 0},
    {"CheckExit", TKind::Bool, "Exit to verify identity", 0, 0, 0, 1, 0},
    {"AutoLogin", TKind::IntBox, "Auto Login System", 0, 0, 0, 1, 0},
    {"VideoBack", TKind::Bool, "Display image fill background", 1, 1, 0, 1, 0},
    {"OneApp", TKind::Registry, "Running only one instance", 1, 1, 0, 1, 0},
    {"ChangeBit", TKind::Bool, "Switch to main stream when Zoom In", 1, 1, 0, 1, 0},
    {"SyncTimeInterval", TKind::Spin, "Automatic synchronization time", 0, 0, 0, 24, 0},
    {"Monitor", TKind::Combo, "Interface display to", 0, kNoDefault, 0, 0, 0},
    {"MinToTray", TKind::IntBox, "Minimize to system tray", 0, kNoDefault, 0, 1, 0},
    {"NormalWin", TKind::Bool, "Normal Style", 0, 0, 0, 1, 0},
    {"Quality", TKind::Combo, "Quality:", 0, 0, 0, 0, 0},
    {"SpeedSplitter", TKind::Spin, "Spiltter in", 1, 1, 0, 81, 0},
    {"SKINUI", TKind::Combo, "Skin Type:", 0, 0, 0, 0, 0},
    {"Language", TKind::Combo, "Type:", 0, kNoDefault, 0, 0, 0},
    {"RebuildNextTime", TKind::Bool, "Rebulid Index in the next startup", 0, kNoDefault, 0, 1, 0},
    {"CanSetTime", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"SaveDevice", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"CaptureImagePreview", TKind::Bool, "", 1, kNoDefault, 0, 1, -1},
    {"CapturePreviewDelay", TKind::Spin, "", 3, kNoDefault, 0, INT_MAX, -1},
    {"CheckMouse", TKind::Bool, "", 0, 0, 0, 1, -1},
    {"MouseLeave", TKind::Spin, "", 5, 5, 0, INT_MAX, -1},
    {"CaptureFileLen", TKind::Spin, "", 10, kNoDefault, 0, INT_MAX, -1},
    {"TipFlexDevice", TKind::Bool, "", 1, kNoDefault, 0, 1, -1},
    {"ShowClock", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"LockSystem", TKind::Bool, "", 0, 0, 0, 1, -1},
    {"UseProxy", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"UseHardDec", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"DevHint", TKind::Bool, "", 1, kNoDefault, 0, 1, -1},
    {"UseBigChan", TKind::Bool, "", 0, 0, 0, 1, -1},
    {"PopupMap", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"VideoSize", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"KBPort", TKind::Spin, "", 0, kNoDefault, 0, INT_MAX, -1},
    {"AlarmPopupVideo", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"AlarmCircleVideo", TKind::Bool, "", 0, kNoDefault, 0, 1, -1},
    {"AlarmRecType", TKind::Radio, "", 0, kNoDefault, 0, 3, -1},
    {"AlarmWave", TKind::Combo, "", 0, kNoDefault, 0, 15, -1},
    {"FTPServer", TKind::Text, "FTP Server Address:", 0, kNoDefault, 0, 0, 1},
    {"FTPPort", TKind::Spin, "FTP Host Port:", 21, kNoDefault, 1, 30000, 1},
    {"FTPUser", TKind::Text, "FTP User Name:", 0, kNoDefault, 0, 0, 1},
    {"FTPPassWord", TKind::Password, "FTP Password:", 0, kNoDefault, 0, 0, 1},
    {"MailUser", TKind::Text, "EMail User Name:", 0, kNoDefault, 0, 0, 1},
    {"MailPassword", TKind::Password, "EMail Password:", 0, kNoDefault, 0, 0, 1},
    {"MailAddr", TKind::Text, "EMail Address:", 0, kNoDefault, 0, 0, 1},
    {"MailPort", TKind::Spin, "EMail Port:", 25, kNoDefault, 1, 30000, 1},
    {"MailSendUser", TKind::Text, "Sender name:", 0, kNoDefault, 0, 0, 1},
    {"MailSendAddr", TKind::Text, "Sender Address:", 0, kNoDefault, 0, 0, 1},
    {"MailRecvUser", TKind::Text, "Receiver Name:", 0, kNoDefault, 0, 0, 1},
    {"MailRecvAddr", TKind::Text, "Receiver Address:", 0, kNoDefault, 0, 0, 1},
};

// The relay platform's keys: stored only when they changed, after the relay client was told.
constexpr const char* kPlatformHost = "PlatformHost";
constexpr const char* kPlatformPort = "PlatformPort";
constexpr const char* kPlatformUser = "PlatformUser";
constexpr int kPlatformPortDefault = 10003;

// The last test mail's outcome until its user read it: it outlives the page, which the main
// window makes again at each visit, and shows when the page shows next for the user who asked.
struct TMailOutcome {
  std::string user, text;
  // Cleared by the mail_read_ timer once the outcome has stayed on screen long enough; until then
  // ShowMailOutcome presents it again.
  bool unread = false;
};
TMailOutcome& UnreadMailOutcome() {
  static TMailOutcome outcome;  // GUI thread only
  return outcome;
}
// How long the outcome shows (its balloon) before it counts as read.
constexpr int kMailOutcomeShownMs = 5000;

QString T(const char* text) {
  return QString::fromStdString(corvel::TranslateText(text));
}

// The cast is unchecked, so the widget must exist and be a line edit; the text comes back as
// UTF-8.
std::string Text(QWidget* w) {
  return static_cast<QLineEdit*>(w)->text().toStdString();
}

// The position is the sheet number used by TKey::Sheet and ShowSheet. The same strings are the
// sheets' object names and the captions of their buttons.
const char* const kSheetNames[] = {"Param Setup", "Advanced Setup", "Config Manager"};

fs::path StageFolder() {
  return corvel::HomePath(corvel::THomeFile::ImportStage);
}

// Why a loader's result is no load: empty when the file was read.
std::string Verdict(corvel::XmlLoadResult Result, const std::string& Error) {
  if (Result == corvel::XmlLoadResult::kLoaded) return {};
  // With an error text the result reads like "does not parse (reason)", without one just "does not
  // parse"; CheckStage puts the item's name in front.
  return (Result == corvel::XmlLoadResult::kUnreadable ? "cannot be read" : "does not parse") +
         (Error.empty() ? std::string() : " (" + Error + ")");
}

// Reads File (a copy of a backup's item) as the client's own loader of that item reads it: the
// reason it would not load, empty when it loads. The loaders' side effects (a damaged file kept
// aside, defaults written into an empty file) stay with the copy.
std::string LoaderVerdict(corvel::THomeFile Item, const fs::path& File) {
  using corvel::THomeFile;
  // Each case builds a temporary manager on the given file and asks it for the outcome of its
  // load. Because the managers may write to that file, callers must pass a copy and not the staged
  // original.
  std::string error;
  switch (Item) {
    case THomeFile::DevData: {
      corvel::TDeviceManager devices(File);
      devices.DeviceFile().Load(&error);
      return Verdict(devices.DeviceFile().LastLoad(), error);
    }
    case THomeFile::Users: {
      corvel::TUserMgr users(File);
      users.Load();
      return Verdict(users.LastLoad(), error);
    }
    case THomeFile::Roles: {
      corvel::TRoleMgr roles(File);
      roles.Load();
      return Verdict(roles.LastLoad(), error);
    }
    case THomeFile::CameraGroup: {
      corvel::TCameraGroupMgr groups(File);
      groups.Load(-1, &error);
      return Verdict(groups.LastLoad(), error);
    }
    case THomeFile::RecordTask: {
      corvel::TRecordTaskMgr plan(File);
      plan.Load();
      return Verdict(plan.LastLoad(), error);
    }
    case THomeFile::AlarmDef: {
      TAlarmTaskMgr alarms(nullptr, File);
      alarms.LoadFromFile();
      return Verdict(alarms.LastLoad(), error);
    }
    case THomeFile::Map: {
      // The folder's map.dat; its pictures and MapInfo.ini take any bytes.
      TMapFileData map;
      const TMapFileResult r = ReadMapFile(File / "map.dat", &map, &error);
      // Only these two results refuse the folder; any other outcome of reading map.dat lets it
      // through.
      if (r == TMapFileResult::kDamaged || r == TMapFileResult::kUnreadable)
        return "map.dat " + Verdict(r == TMapFileResult::kDamaged ? corvel::XmlLoadResult::kDamaged
                                                                  : corvel::XmlLoadResult::kUnreadable,
                                    error);
      return {};
    }
    case THomeFile::Settings:
    case THomeFile::RecordInfo: {
      // Both are read through the data-file convention alone, every value with its default.
      corvel::XmlDataFile file(File);
      return Verdict(file.Load(&error), error);
    }
    default:
      return {};  // no loader of the client's reads it: taken as it is
  }
}

// Copies from onto to, both files or both folders (a folder's files replace those of the same
// names; nothing else is removed).
bool CopyItem(const fs::path& from, const fs::path& to);

// Checks every item staged in Stage with its loader, each on a copy in Scratch: the first item
// that would not load, with its reason ("DevData.xml does not parse"), or empty when all load.
std::string CheckStage(const std::vector<std::string>& Items, const fs::path& Stage, const fs::path& Scratch) {
  // Items that were not staged are skipped, since a backup need not hold the whole list. So are
  // names without a home entry, because there is no loader to try them with.
  std::error_code ec;
  for (const std::string& item : Items) {
    const fs::path staged = Stage / item;
    if (!fs::exists(staged, ec)) continue;
    const corvel::THomeEntry* entry = corvel::FindHomeEntry(item);
    if (entry == nullptr) continue;
    // Emptied before each item, so nothing left by an earlier check or an aborted run can mix with
    // the copy that is about to be loaded.
    fs::remove_all(Scratch, ec);
    const fs::path copy = Scratch / fs::path(item).filename();
    std::string verdict = CopyItem(staged, copy) ? LoaderVerdict(entry->File, copy) : "cannot be copied";
    fs::remove_all(Scratch, ec);
    if (!verdict.empty()) return item + " " + verdict;
  }
  return {};
}

// Packvault's three entries, bound by name as the program always has.
struct TPackvault {
  using TCompressDir = int32_t (*)(const char*, const char*);
  using TCompressFile = int32_t (*)(const char*, int32_t, const char*);
  using TDecompressFile = int32_t (*)(const char*, const char*);
  // The three pointers lead into this library, so they must not be called after it is gone; each
  // user keeps the whole struct alive during its calls.
  std::unique_ptr<compat::Library> lib;
  TCompressDir CompressDir = nullptr;
  TCompressFile CompressFile = nullptr;
  TDecompressFile DecompressFile = nullptr;
  // Succeeds only with all three entries bound, so callers need no test of the single pointers
  // afterwards.
  bool Load() {
    std::string error;
    lib = compat::Library::Load("Packvault.dll", &error);
    if (!lib) {
      compat::TraceError("[Admin] Packvault: " + error);
      return false;
    }
    CompressDir = lib->Entry<TCompressDir>("CompressDir");
    CompressFile = lib->Entry<TCompressFile>("CompressFile");
    DecompressFile = lib->Entry<TDecompressFile>("DecompressFile");
    return CompressDir != nullptr && CompressFile != nullptr && DecompressFile != nullptr;
  }
};

// Packvault's functions take narrow strings; every path given to them here goes through this
// conversion to GB2312.
std::string Ansi(const fs::path& p) {
  return compat::Utf8ToGb2312(p.string());
}

// Decides by the name alone: "a.xml" is a file, "a" a folder. It does not look at the disk because
// an import must classify items that this home may not have yet.
bool IsFolderItem(const std::string& name) {
  return fs::path(name).extension().empty();
}

// An item name that stays inside the data home: relative, no "..".
bool IsSafeItem(const std::string& name) {
  // The test for a root name matters on Windows, where "C:a.xml" is not absolute and yet would
  // leave the folder it is joined to. "a/../b" is refused as well, though it would stay inside.
  const fs::path p(name);
  if (name.empty() || p.is_absolute() || p.has_root_name()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// Copies a file over its target through a temporary beside it, so the target is replaced only
// by a complete copy.
bool CopyOver(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Its error is not tested here: if the folder could not be made, the copy below fails and
  // reports it.
  fs::create_directories(to.parent_path(), ec);
  // The temporary lies in the target's own folder, so the rename stays on one volume and does not
  // turn into a copy. One left by an earlier failure is simply overwritten.
  const fs::path temp = to.string() + ".new";
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::rename(temp, to, ec);
  return !ec;
}

// For a folder the result is true only when each regular file was copied. Subfolders are recreated
// from the relative paths; an empty one is not, as only files are copied.
bool CopyItem(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return CopyOver(from, to);
  bool ok = true;
  fs::create_directories(to, ec);
  // CopyOver stands before "&& ok" so that it still runs after a failure: one bad file does not
  // stop the rest from being copied.
  for (const auto& e : fs::recursive_directory_iterator(from, ec))
    if (e.is_regular_file()) ok = CopyOver(e.path(), to / fs::relative(e.path(), from)) && ok;
  return ok && !ec;
}

// The count in a text of the language file, filled as text (never as a C format).
std::string WithNumber(const char* Format, int Number) {
  std::string text = corvel::TranslateText(Format);
  // Replaces the first "%d" only; a translation without it comes back unchanged. Filling it as
  // text means a wrong placeholder in a language file cannot make a formatter read arguments that
  // are not there.
  if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(Number));
  return text;
}

// Removes the backup's working folder when the export or check using it ends, however it ends.
struct TWorkFolderGuard {
  fs::path Folder;
  ~TWorkFolderGuard() {
    std::error_code ec;
    // The error_code form does not throw for a file system error, which matters in a destructor
    // that may run during an exception.
    fs::remove_all(Folder, ec);
  }
};

const char* const kBackupFilter = "Config Files (*.qpak *.bak)";

}  // namespace

// Reads the list as XML, whatever its extension says: the FILENAME attribute of each child of
// Root. An empty Folder means the program's folder, and a list that does not load gives no items.
// The order counts, because folders are packed under their position in this list.
std::vector<std::string> ReadBackupItems(const fs::path& Folder) {
  std::vector<std::string> items;
  pugi::xml_document doc;
  const fs::path file = (Folder.empty() ? compat::ProgramDir() : Folder) / "Cfgvault.dll";
  if (!doc.load_file(file.c_str())) return items;
  for (pugi::xml_node n : doc.child("Root").children())
    if (const char* name = n.attribute("FILENAME").value(); IsSafeItem(name)) items.emplace_back(name);
  return items;
}

// Moves what ImportBackup staged into the data home. False covers three cases: nothing was staged,
// an item was refused, or a copy failed; the last two also leave a trace.
bool ApplyStagedImport(const fs::path& ListFolder) {
  const fs::path stage = StageFolder();
  std::error_code ec;
  if (!fs::is_directory(stage, ec)) return false;
  const std::vector<std::string> items = ReadBackupItems(ListFolder);
  // Checked again here: the stage waited on disk since the page checked it. One item that would
  // not load and nothing is applied (a tree from the backup beside the users of this site would
  // be neither); the stage is kept aside, never deleted.
  if (const std::string refusal = CheckStage(items, stage, corvel::HomePath(corvel::THomeFile::WorkFolder) / "check");
      !refusal.empty()) {
    const fs::path aside = stage.string() + ".bad";
    // The rename needs a free target, so the folder kept from an earlier refusal gives way to this
    // one.
    fs::remove_all(aside, ec);
    fs::rename(stage, aside, ec);
    compat::TraceError("[Admin] the staged import was not applied: " + refusal + "; kept as " + aside.string());
    return false;
  }
  bool ok = true;
  for (const std::string& item : items) {
    const fs::path staged = stage / item;
    // The copy is evaluated before ok, so a failure does not keep the remaining items from being
    // applied.
    if (fs::exists(staged, ec)) ok = CopyItem(staged, compat::DataHome() / item) && ok;
  }
  // The stage goes even after a partial copy, so the following start finds nothing to apply a
  // second time.
  fs::remove_all(stage, ec);
  if (!ok) compat::TraceError("[Admin] the staged import was not applied whole");
  return ok;
}

// Lays out the sheets from kKeys, adds the controls that have no row there and ends with
// FormCreate, which loads the values. The lists of the combo boxes must be filled before that,
// because ReadKeys replaces a stored index beyond the list by 0.
TfrmLocalCfg::TfrmLocalCfg(QWidget* Parent, TRelaySwitch Relay) : QWidget(Parent), relay_(std::move(Relay)) {
  setObjectName(QStringLiteral("frmLocalCfg"));
  resize(687, 460);
  pgcSheets = new QStackedWidget(this);
  pgcSheets->setObjectName(QStringLiteral("pgcSheets"));
  pgcSheets->setGeometry(120, 0, 560, 420);
  QWidget* sheets[3];
  for (int i = 0; i < 3; ++i) {
    sheets[i] = new QWidget;
    sheets[i]->setObjectName(QString::fromLatin1(kSheetNames[i]));
    pgcSheets->addWidget(sheets[i]);
    auto* b = DialogButton(this, (std::string("btnSheet") + std::to_string(i)).c_str(), kSheetNames[i], 4, 8 + 32 * i);
    b->resize(110, 26);
    b->OnClick = [this, i](corvel::TImgBtn*) { ShowSheet(i); };
  }
  // Separate row counters let the table mix keys of both sheets. The third key of a sheet gets y =
  // 8 + 26 * 2 = 60, whatever rows of the other sheet lie between.
  int row[2] = {0, 0};
  for (const TKey& k : kKeys) {
    // Keys without a control live in hidden_. They are still read and written, so that Save
    // carries their stored values through unchanged.
    if (k.Sheet < 0) {
      hidden_[k.Key] = k.Def;
      continue;
    }
    const int y = 8 + 26 * row[k.Sheet]++;
    controls_[k.Key] = MakeControl(k, sheets[k.Sheet], 8, y);
  }
  // The platform fields under the mail fields.
  for (const auto& [key, label] :
       {std::pair{kPlatformHost, "Platform Address:"}, {kPlatformPort, "Port:"}, {kPlatformUser, "Account:"}}) {
    const int y = 8 + 26 * row[1]++;
    // A temporary row is enough, as MakeControl uses it only during the call. The bounds 1000 to
    // 30000 matter for the port alone; the two text fields ignore them. Since these keys are not
    // in kKeys, ReadKeys, WriteKeys and btnDefaultClick treat them in code of their own.
    const TKey k{key,        std::string(key) == kPlatformPort ? TKind::Spin : TKind::Text,
                 label,      std::string(key) == kPlatformPort ? kPlatformPortDefault : 0,
                 kNoDefault, 1000,
                 30000,      1};
    controls_[key] = MakeControl(k, sheets[1], 8, y);
  }
  lbRelayState = new QLabel(sheets[1]);
  lbRelayState->setObjectName(QStringLiteral("lbRelayState"));
  lbRelayState->setGeometry(8, 8 + 26 * row[1]++, 400, 22);
  // Created idle; ShowRelayState starts it while the relay client is stopping and ends it
  // afterwards.
  relay_poll_ = new QTimer(this);
  relay_poll_->setInterval(200);
  connect(relay_poll_, &QTimer::timeout, this, [this] { ShowRelayState(); });
  cmbSkin = static_cast<QComboBox*>(controls_["SKINUI"]);
  cmbLanguage = static_cast<QComboBox*>(controls_["Language"]);
  // Not entered in controls_, so Control returns null for AlarmWave; ReadKeys and WriteKeys rely
  // on that to treat this box apart from the visible ones.
  cmbAlarmWave = new QComboBox(sheets[0]);
  cmbAlarmWave->setObjectName(QStringLiteral("AlarmWave"));
  cmbAlarmWave->hide();
  static_cast<QComboBox*>(controls_["Quality"])->addItems({T("High[Best]"), T("Middle"), T("Low[general]")});
  cmbSkin->addItems({T("Default"), QStringLiteral("User1"), QStringLiteral("User2"), QStringLiteral("User3"),
                     QStringLiteral("User4"), QStringLiteral("User5")});
  // The position is what goes into GetLanguageCode, so the entries must keep the order of its
  // codes; ReadKeys likewise searches exactly four indexes.
  cmbLanguage->addItems({QStringLiteral("简体中文"), QStringLiteral("繁體中文"), QStringLiteral("English "),
                         QStringLiteral("Tiếng Việt")});
  auto* monitor = static_cast<QComboBox*>(controls_["Monitor"]);
  // At least one entry is offered even if no screen is reported, so index 0 exists; with a single
  // screen there is nothing to choose.
  const int screens = std::max<int>(1, static_cast<int>(QGuiApplication::screens().size()));
  for (int i = 1; i <= screens; ++i) monitor->addItem(QString::number(i));
  monitor->setEnabled(screens > 1);
  btnDefault = DialogButton(this, "btnDefault", "Default", 420, 428);
  btnSave = DialogButton(this, "btnSave", "Save", 500, 428);
  btnDefault->OnClick = [this](corvel::TImgBtn*) { btnDefaultClick(); };
  btnSave->OnClick = [this](corvel::TImgBtn*) { btnSaveClick(); };
  btnTestMail = DialogButton(sheets[1], "btnTestMail", "TestMail", 440, 8);
  btnTestMail->OnClick = [this](corvel::TImgBtn*) { btnTestMailClick(); };
  lbMailState = new QLabel(sheets[1]);
  lbMailState->setObjectName(QStringLiteral("lbMailState"));
  lbMailState->setWordWrap(true);
  lbMailState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbMailState->setGeometry(btnTestMail->x(), btnTestMail->y() + btnTestMail->height() + 8, 560 - btnTestMail->x() - 4,
                           200);
  mail_read_ = new QTimer(this);
  mail_read_->setSingleShot(true);
  mail_read_->setInterval(kMailOutcomeShownMs);
  // Counts the outcome as read only if the page and its mail sheet are still in front when the
  // time is up. If the user has moved to another sheet, it stays unread and appears at the next
  // show.
  connect(mail_read_, &QTimer::timeout, this, [this] {
    if (isVisible() && pgcSheets->currentIndex() == 1) UnreadMailOutcome().unread = false;
  });
  btnRebuildVideo = DialogButton(sheets[2], "btnRebuildVideo", "Rebulid Video Index", 8, 8);
  btnRebuildPicture = DialogButton(sheets[2], "btnRebuildPicture", "Rebulid Picture Index", 8, 40);
  for (corvel::TImgBtn* b : {btnRebuildVideo, btnRebuildPicture}) b->resize(160, 26);
  btnRebuildVideo->OnClick = [this](corvel::TImgBtn*) { RebuildIndex(0); };
  btnRebuildPicture->OnClick = [this](corvel::TImgBtn*) { RebuildIndex(1); };
  // The backup: a "..." save dialog and Export, a "..." open dialog (it checks the backup and
  // enables Import) and Import; the tip under them says what the chosen backup holds.
  edtExportFile = DialogEdit(sheets[2], "edtExportFile", 8, 84, 370);
  btnSaveFile = DialogButton(sheets[2], "btnSaveFile", "...", 384, 82);
  btnExport = DialogButton(sheets[2], "btnExport", "Export", 422, 82);
  edtImportFile = DialogEdit(sheets[2], "edtImportFile", 8, 118, 370);
  btnOpenFile = DialogButton(sheets[2], "btnOpenFile", "...", 384, 116);
  btnImport = DialogButton(sheets[2], "btnImport", "Import", 422, 116);
  for (corvel::TImgBtn* b : {btnSaveFile, btnOpenFile}) b->resize(32, 26);
  // The path can enter this box only through btnOpenFileClick, which also checks the file; typing
  // here would get round that check and leave Import enabled for another file.
  edtImportFile->setReadOnly(true);
  btnImport->SetEnabled(false);
  btnSaveFile->OnClick = [this](corvel::TImgBtn*) { btnSaveFileClick(); };
  btnExport->OnClick = [this](corvel::TImgBtn*) { btnExportClick(); };
  btnOpenFile->OnClick = [this](corvel::TImgBtn*) { btnOpenFileClick(); };
  btnImport->OnClick = [this](corvel::TImgBtn*) { btnImportClick(); };
  dlgSave = new QFileDialog(this);
  dlgSave->setObjectName(QStringLiteral("dlgSave"));
  dlgSave->setAcceptMode(QFileDialog::AcceptSave);  // asks before overwriting
  dlgSave->setDefaultSuffix(QStringLiteral("bak"));
  dlgSave->setNameFilter(QString::fromLatin1(kBackupFilter));
  dlgSave->setOption(QFileDialog::DontUseNativeDialog);
  dlgOpen = new QFileDialog(this);
  dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  dlgOpen->setNameFilter(QString::fromLatin1(kBackupFilter));
  dlgOpen->setOption(QFileDialog::DontUseNativeDialog);
  // The two click handlers ask for a path through these functions and take an empty string as
  // "nothing chosen".
  AskSaveFile = [this] { return corvel::AskExportFile(*dlgSave, "", corvel::kExportBackups); };
  AskOpenFile = [this] {
    if (dlgOpen->exec() != QDialog::Accepted || dlgOpen->selectedFiles().isEmpty()) return std::string();
    return dlgOpen->selectedFiles().front().toStdString();
  };
  lbTip = DialogLabel(sheets[2], "lbTip", "", 8, 150);
  lbTip->resize(540, 36);
  lbTip->setWordWrap(true);
  // The note wraps in the room left of the Default button rather than running under it.
  auto* note = DialogLabel(this, "lbNote",
                           "With * parameters modifications need to restart the software is not effective", 8, 424);
  note->setWordWrap(true);
  note->resize(btnDefault->x() - 16, 36);
  // Must stay last: it reads settings into the controls and localises the finished page.
  FormCreate();
}

TfrmLocalCfg::~TfrmLocalCfg() = default;

// Check boxes carry their own caption and sit at X. The other kinds put a label at X and the
// widget 230 further right, so X = 8 gives 238. The control is not yet filled with a value.
QWidget* TfrmLocalCfg::MakeControl(const TKey& Key, QWidget* Sheet, int X, int Y) {
  QWidget* w = nullptr;
  switch (Key.Kind) {
    case TKind::Bool:
    case TKind::IntBox:
    case TKind::Registry:
      w = new QCheckBox(T(Key.Label), Sheet);
      break;
    case TKind::Spin: {
      DialogLabel(Sheet, "", Key.Label, X, Y + 2)->resize(220, 18);
      auto* s = new QSpinBox(Sheet);
      s->setRange(Key.Min, Key.Max);
      w = s;
      X += 230;
      break;
    }
    case TKind::Combo:
    case TKind::Radio:
      DialogLabel(Sheet, "", Key.Label, X, Y + 2)->resize(220, 18);
      w = new QComboBox(Sheet);
      X += 230;
      break;
    case TKind::Text:
    case TKind::Password: {
      DialogLabel(Sheet, "", Key.Label, X, Y + 2)->resize(220, 18);
      auto* e = new QLineEdit(Sheet);
      if (Key.Kind == TKind::Password) e->setEchoMode(QLineEdit::Password);
      w = e;
      X += 230;
      break;
    }
  }
  // The key as object name lets outside code find the control; the hub looks up "Language" in this
  // way for its debug output.
  w->setObjectName(QString::fromLatin1(Key.Key));
  w->move(X, Y);
  if (qobject_cast<QCheckBox*>(w) != nullptr) w->resize(400, 20);
  return w;
}

// Null means the key has no widget in the table's sense, and its value is in hidden_ or, for
// AlarmWave, in cmbAlarmWave.
QWidget* TfrmLocalCfg::Control(const std::string& Key) const {
  const auto it = controls_.find(Key);
  return it == controls_.end() ? nullptr : it->second;
}

void TfrmLocalCfg::FormCreate() {
  ShowSheet(0);
  Restarting = false;
  ReadKeys();
  auto* auto_login = static_cast<QCheckBox*>(controls_["AutoLogin"]);
  // A page made while auto login is off leaves the box disabled, so the feature can be turned off
  // here but not turned on from scratch.
  auto_login->setEnabled(auto_login->isChecked());
  // Taken after ReadKeys, as the reference for SkinChanged. A save does not move it, so the skin
  // is measured against the one selected when the page was made.
  skin_at_create_ = cmbSkin->currentIndex();
  corvel::LocalizeControl(this);
}

void TfrmLocalCfg::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

// The first sheet is selected before the mail outcome, which may switch to the second. Only the
// splitter width and the alarm sound are read again at each show; the other controls keep what
// they held when the page was hidden.
void TfrmLocalCfg::FormShow() {
  ShowSheet(0);
  ShowMailOutcome();
  static_cast<QSpinBox*>(controls_["SpeedSplitter"])->setValue(corvel::ReadSettingInt("SpeedSplitter", 1));
  cmbAlarmWave->clear();
  cmbAlarmWave->addItem(QString::fromStdString(corvel::TranslateText("无音")));
  const QString sound = QString::fromStdString(corvel::TranslateText("声音"));
  // Index 0 is "no sound" and index i is sound i, with the number padded to two digits: 7 shows as
  // 07. The index itself is what gets stored.
  for (int i = 1; i <= 15; ++i) cmbAlarmWave->addItem(sound + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
  const int wave = corvel::ReadSettingInt("AlarmWave", 0);
  // A stored number outside 0 to 15 selects "no sound" instead of leaving the box without a
  // selection.
  cmbAlarmWave->setCurrentIndex(wave >= 0 && wave <= 15 ? wave : 0);
}

void TfrmLocalCfg::ShowSheet(int Index) {
  pgcSheets->setCurrentIndex(Index);
  if (btnDefault != nullptr) btnDefault->setVisible(Index == 0);
  // The list of backup items is read at the first visit to this sheet. PackBackup and ImportBackup
  // make the same test, as they can be called without the sheet having been opened.
  if (Index == 2 && items_.empty()) items_ = ReadBackupItems(BackupListFolder);
}

// Walks the table and moves each setting into its widget or into hidden_, then does the same for
// the platform fields. Since it overwrites whatever the user has entered, it runs once, from
// FormCreate.
void TfrmLocalCfg::ReadKeys() {
  for (const TKey& k : kKeys) {
    QWidget* w = Control(k.Key);
    switch (k.Kind) {
      case TKind::Bool:
        if (w != nullptr)
          static_cast<QCheckBox*>(w)->setChecked(corvel::ReadSettingBool(k.Key, k.Def != 0));
        else
          hidden_[k.Key] = corvel::ReadSettingBool(k.Key, k.Def != 0) ? 1 : 0;
        break;
      // This kind, Registry and the text kinds use the widget without a null test, so a row of
      // these kinds must lie on a visible sheet. Hidden rows need Bool, Spin, Radio or the Combo
      // case made for AlarmWave.
      case TKind::IntBox:
        static_cast<QCheckBox*>(w)->setChecked(corvel::ReadSettingInt(k.Key, k.Def) != 0);
        break;
      case TKind::Registry:
        static_cast<QCheckBox*>(w)->setChecked(corvel::ReadRegBool(k.Key, k.Def != 0));
        break;
      case TKind::Spin:
        if (w != nullptr)
          static_cast<QSpinBox*>(w)->setValue(corvel::ReadSettingInt(k.Key, k.Def));
        else
          hidden_[k.Key] = corvel::ReadSettingInt(k.Key, k.Def);
        break;
      case TKind::Radio: {
        const int v = corvel::ReadSettingInt(k.Key, k.Def);
        hidden_[k.Key] = v >= k.Min && v <= k.Max ? v : 0;  // a value above 3 selects the first
        break;
      }
      case TKind::Combo:
        if (w == nullptr) break;  // AlarmWave: read at each show
        if (std::string(k.Key) == "Language") {
          static_cast<QComboBox*>(w)->setCurrentIndex(
              std::max(0, static_cast<QComboBox*>(w)->findText(QString())));  // replaced below
          int index = 0;
          // The stored Language number is not consulted; the language in use is looked up among
          // the four codes. One that matches none selects entry 0.
          for (int i = 0; i < 4; ++i)
            if (corvel::GetLanguageCode(i) == corvel::CurrentLanguage) index = i;
          static_cast<QComboBox*>(w)->setCurrentIndex(index);  // the language in use, which a Save keeps
        } else {
          auto* c = static_cast<QComboBox*>(w);
          const int v = corvel::ReadSettingInt(k.Key, k.Def);
          // Quality has three entries, so a stored 2 selects the last and a stored 3 falls back to
          // the first.
          c->setCurrentIndex(v >= 0 && v < c->count() ? v : 0);
        }
        break;
      case TKind::Text:
      case TKind::Password:
        static_cast<QLineEdit*>(w)->setText(QString::fromStdString(corvel::ReadSettingString(k.Key, "")));
        break;
    }
  }
  static_cast<QLineEdit*>(controls_[kPlatformHost])
      ->setText(QString::fromStdString(corvel::ReadSettingString(kPlatformHost, "")));
  static_cast<QLineEdit*>(controls_[kPlatformUser])
      ->setText(QString::fromStdString(corvel::ReadSettingString(kPlatformUser, "")));
  static_cast<QSpinBox*>(controls_[kPlatformPort])
      ->setValue(corvel::ReadSettingInt(kPlatformPort, kPlatformPortDefault));
}

// Stores the whole table and then the platform. An exception from a setting's write ends the loop,
// puts its text into *error and returns false; the keys written before it are not rolled back. The
// error pointer must not be null.
bool TfrmLocalCfg::WriteKeys(std::string* error) {
  try {
    for (const TKey& k : kKeys) {
      QWidget* w = Control(k.Key);
      switch (k.Kind) {
        case TKind::Bool:
          corvel::WriteSettingBool(k.Key, w != nullptr ? static_cast<QCheckBox*>(w)->isChecked() : hidden_[k.Key] != 0);
          break;
        case TKind::IntBox:
          corvel::WriteSettingInt(k.Key, static_cast<QCheckBox*>(w)->isChecked() ? 1 : 0);
          break;
        case TKind::Registry:
          corvel::WriteRegBool(k.Key, static_cast<QCheckBox*>(w)->isChecked());
          break;
        case TKind::Spin:
          corvel::WriteSettingInt(k.Key, w != nullptr ? static_cast<QSpinBox*>(w)->value() : hidden_[k.Key]);
          break;
        case TKind::Radio:
          corvel::WriteSettingInt(k.Key, hidden_[k.Key]);
          break;
        case TKind::Combo:
          // Before the first show the sound box is still empty and its index is -1; the max turns
          // that into 0.
          corvel::WriteSettingInt(k.Key, w != nullptr ? static_cast<QComboBox*>(w)->currentIndex()
                                                      : std::max(0, cmbAlarmWave->currentIndex()));
          break;
        case TKind::Text:
        case TKind::Password:
          corvel::WriteSettingString(k.Key, Text(w));
          break;
      }
    }
    // The relay platform: its client is switched over only when host, user or port changed.
    const std::string host = Text(controls_[kPlatformHost]);
    const std::string user = Text(controls_[kPlatformUser]);
    const int port = static_cast<QSpinBox*>(controls_[kPlatformPort])->value();
    // The comparison is against the stored values, so it must come before the three writes below;
    // after them nothing would differ and the relay client would not hear of a new server.
    if (host != corvel::ReadSettingString(kPlatformHost, "") || user != corvel::ReadSettingString(kPlatformUser, "") ||
        port != corvel::ReadSettingInt(kPlatformPort, kPlatformPortDefault)) {
      if (relay_.SwitchTo) {
        // It does not wait for the server: the switch runs behind the page, which shows it.
        relay_.SwitchTo(host, port, user);
        ShowRelayState();
      }
    }
    corvel::WriteSettingString(kPlatformHost, host);
    corvel::WriteSettingString(kPlatformUser, user);
    corvel::WriteSettingInt(kPlatformPort, port);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

// Drives its own polling: called once after a switch, it starts the timer while the old client is
// stopping, and the timer calls it again every 200 ms until the text can be cleared. Without a
// Stopping function the state counts as not stopping.
void TfrmLocalCfg::ShowRelayState() {
  const bool stopping = relay_.Stopping && relay_.Stopping();
  lbRelayState->setText(stopping ? T("Stopping the relay client...") : QString());
  if (stopping && !relay_poll_->isActive()) relay_poll_->start();
  if (!stopping) relay_poll_->stop();
}

// The code of the language chosen on the page, saved or not. The hub compares it with its own to
// see whether a restart is due.
std::string TfrmLocalCfg::LanguageCode() const {
  return corvel::GetLanguageCode(cmbLanguage->currentIndex());
}

bool TfrmLocalCfg::SkinChanged() const {
  return cmbSkin->currentIndex() != skin_at_create_;
}

// Settings are stored first; a failure there ends the call before the log entry, the autorun
// change and OnSaved. The callback runs before the success window because it may ask for a
// restart, which makes that window pointless.
bool TfrmLocalCfg::btnSaveClick() {
  std::string error;
  if (!WriteKeys(&error)) {
    compat::TraceError("[Admin] settings not saved: " + error);
    corvel::WriteAdminLog(corvel::TranslateText("Save Failure!") + " " + error);
    corvel::AdminMessage(corvel::TranslateText("Save Failure!"), pgcSheets->currentWidget());
    return false;
  }
  if (corvel::OperationLog != nullptr)
    corvel::WriteOperationLog(corvel::OperationLog, 6, corvel::TranslateText("Parameter setting."), corvel::LoginName(),
                              0);
  // The stored AutoRun setting does not start anything by itself; this call passes the program's
  // path and the box's state on to the system's autorun handling.
  corvel::SetAutoRun("QVTSoft", (compat::ProgramDir() / compat::ProgramName()).string(),
                     static_cast<QCheckBox*>(controls_["AutoRun"])->isChecked());
  // Cleared first so that a value from an earlier save cannot suppress this one's success window;
  // OnSaved sets it again if the operator accepts a restart.
  Restarting = false;
  if (OnSaved) OnSaved(this);
  if (!Restarting) corvel::AdminMessage(corvel::TranslateText("Save Success"), pgcSheets->currentWidget());
  return true;
}

// Writes the defaults to the settings at once, without waiting for Save. Rows marked kNoDefault,
// such as Language and the mail fields, keep their value. A failed write stops the loop, and the
// keys handled until then stay changed.
void TfrmLocalCfg::btnDefaultClick() {
  try {
    for (const TKey& k : kKeys) {
      if (k.DefaultButton == kNoDefault) continue;
      QWidget* w = Control(k.Key);
      // At most one of the three casts fits. For a hidden key the pointer is null, all three give
      // null, and the value goes into hidden_ so that a later Save does not bring the old one
      // back.
      if (auto* box = qobject_cast<QCheckBox*>(w); box != nullptr) box->setChecked(k.DefaultButton != 0);
      if (auto* spin = qobject_cast<QSpinBox*>(w); spin != nullptr) spin->setValue(k.DefaultButton);
      if (auto* combo = qobject_cast<QComboBox*>(w); combo != nullptr) combo->setCurrentIndex(k.DefaultButton);
      if (w == nullptr) hidden_[k.Key] = k.DefaultButton;
      if (k.Kind == TKind::Registry)
        corvel::WriteRegBool(k.Key, k.DefaultButton != 0);
      else if (k.Kind == TKind::Bool && std::string(k.Key) != "NormalWin")
        corvel::WriteSettingBool(k.Key, k.DefaultButton != 0);
      else
        corvel::WriteSettingInt(k.Key, k.DefaultButton);  // NormalWin is written as an integer
    }
  } catch (const std::exception& e) {
    corvel::AdminMessage(corvel::TranslateText("Save Failure!"), pgcSheets->currentWidget());
    compat::TraceError(std::string("[Admin] defaults not saved: ") + e.what());
  }
  // The platform fields are cleared on the page only. Their stored values remain until Save, where
  // the comparison in WriteKeys notices the change and informs the relay client.
  static_cast<QLineEdit*>(controls_[kPlatformHost])->clear();
  static_cast<QLineEdit*>(controls_[kPlatformUser])->clear();
}

// The file is named by the plain number, without the zero shown in the list: entry 3 plays
// alarmwave/3.wav. Entry 0 and an empty box return false without a message.
bool TfrmLocalCfg::btnPlayWaveClick() {
  const int n = cmbAlarmWave->currentIndex();
  if (n <= 0) return false;
  const fs::path file = compat::ProgramDir() / "alarmwave" / (std::to_string(n) + ".wav");
  if (!fs::exists(file)) {
    corvel::AdminNotice("The Aduio File not Exist!", cmbAlarmWave);
    return false;
  }
  return corvel::PlayWave(file.string(), false, false);
}

// Sends one mail with the fields as they stand on the page, saved or not, and returns SendMail's
// result, where 0 is success. The outcome is stored before it is shown, so it is not lost if the
// page was hidden meanwhile.
int TfrmLocalCfg::btnTestMailClick() {
  // The settings' server (RefusePlainLogin and all that the page has no field for), with the
  // page's fields over it: the test mail goes as the alarm mails would.
  TMailServerInfo server = ReadMailServerSettings();
  server.Host = Text(controls_["MailAddr"]);
  server.Port = static_cast<QSpinBox*>(controls_["MailPort"])->value();
  server.UserName = Text(controls_["MailUser"]);
  server.Password = Text(controls_["MailPassword"]);
  server.AuthKind = 1;
  const std::vector<std::string> body{corvel::TranslateText("This is the information from the QVT!")};
  const std::string from = server.UserName;
  const std::string to = Text(controls_["MailRecvAddr"]);
  const std::string subject = Text(controls_["MailRecvUser"]);
  btnTestMail->SetEnabled(false);
  // While it waits (clicks elsewhere are held until it is done), the page says so.
  lbMailState->setText(T("Sending the test mail..."));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Starts as a failure, so success is reported only if SendMail really returned 0.
  int result = 2;
  std::string error;
  const std::vector<std::string> files;
  // The lambda uses these local variables by reference, so it must have finished before the
  // function goes on; result and error are read right below.
  corvel::ExecInThread([&] { result = SendMail(server, body, from, to, subject, "", "", &files, &error); });
  QApplication::restoreOverrideCursor();
  btnTestMail->SetEnabled(true);
  if (result != 0) compat::TraceError("[Admin] test mail: " + error);
  TMailOutcome& outcome = UnreadMailOutcome();
  // The user is kept with the text so that someone who logs in afterwards does not see another
  // person's result.
  outcome.user = corvel::LoginName();
  outcome.text = result == 0 ? corvel::TranslateText("Mail send success!")
                             : corvel::TranslateText("Mail send fail!") + " " + error;
  outcome.unread = true;
  ShowMailOutcome();
  return result;
}

// Does nothing unless an unread outcome belongs to the present user. On a hidden page only the
// label is set; the balloon waits for the next FormShow, because it needs the visible button as
// its anchor.
void TfrmLocalCfg::ShowMailOutcome() {
  const TMailOutcome& outcome = UnreadMailOutcome();
  if (!outcome.unread || outcome.user != corvel::LoginName()) return;
  lbMailState->setText(QString::fromStdString(outcome.text));
  if (!isVisible()) return;
  // The button that the balloon points at lies on the second sheet.
  ShowSheet(1);
  corvel::AdminNotice(outcome.text, btnTestMail, corvel::TBalloonKind::AtControl, kMailOutcomeShownMs);
  // Example: the page is hidden 3 seconds into the 5. hideEvent stops the timer, the outcome stays
  // unread, and the next show gives it the full time again.
  mail_read_->start();
}

void TfrmLocalCfg::hideEvent(QHideEvent* Event) {
  // A page left before its outcome was shown long enough keeps it for the next show.
  mail_read_->stop();
  QWidget::hideEvent(Event);
}

// Mode 0 rebuilds the video index, 1 the picture index. Returns the total reported by the rebuild,
// or -1 when the new index could not be put in place.
int TfrmLocalCfg::RebuildIndex(int Mode) {
  corvel::TIndexMgr rebuild;
  const fs::path index = corvel::HomePath(Mode == 0 ? corvel::THomeFile::VideoIndex : corvel::THomeFile::PictureIndex);
  // The new index is made beside the old one and put in its place when complete (by the recorder,
  // between two of its steps, with the rows it wrote meanwhile), so a reader of the old file never
  // meets a half-made one, no recorded row is lost and a failed rebuild leaves it as it was.
  const fs::path fresh = index.string() + ".new";
  std::error_code ec;
  // Removes what an interrupted rebuild may have left, so the new index does not start from old
  // rows.
  fs::remove(fresh, ec);
  rebuild.IndexPath = fresh.string();
  rebuild.Mode = Mode == 1;
  corvel::ShowWaitForm(true, this, 1, 0);
  corvel::SetWaitFormText("", corvel::TranslateText("Rebuliding..."));
  const int total = rebuild.Rebuild();
  corvel::ShowWaitForm(false, this, 0, 0);
  std::string error;
  // While a recorder exists it must make the exchange itself, as it writes to the same index;
  // without one the file can be swapped directly and there are no extra rows to add.
  const bool swapped = Recorder != nullptr ? Recorder->SwapIndex(index, fresh, &error)
                                           : corvel::SwapInRebuiltIndex(nullptr, index, fresh, {}, &error);
  if (!swapped) {
    compat::TraceError("[Admin] index rebuild: " + error);
    corvel::AdminPrompt("Create a failure, because the index already exists!", 3);
    return -1;
  }
  corvel::TImgBtn* button = Mode == 0 ? btnRebuildVideo : btnRebuildPicture;
  // After a success the button stays disabled and its caption tells the result, so each index can
  // be rebuilt once in the life of the page; after a failure it can be tried again.
  button->SetEnabled(false);
  button->SetCaption(T(Mode == 0 ? "Create Video Index Suc" : "Create Picture Index Suc"));
  std::string text = corvel::TranslateText("Total index number: %d");
  if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(total));
  corvel::ShowPrompt(text, 3);
  if (corvel::OperationLog != nullptr)
    corvel::WriteOperationLog(corvel::OperationLog, 6,
                              corvel::TranslateText(Mode == 0 ? "Rebulid Video Index" : "Rebulid Picture Index") + "。",
                              corvel::LoginName(), 0);
  return total;
}

fs::path TfrmLocalCfg::WorkFolder() const {
  return corvel::HomePath(corvel::THomeFile::WorkFolder);
}

// Wraps PackBackup with the messages for the user: the count of exported items is shown and
// returned, while a failure is traced, shown with its reason and returned as -1.
int TfrmLocalCfg::ExportBackup(const std::string& File) {
  std::string reason;
  const int exported = PackBackup(File, &reason);
  if (exported < 0) {
    compat::TraceError("[Admin] backup not exported to " + File + ": " + reason);
    corvel::ShowPrompt(corvel::TranslateText("Export failure!") + " (" + reason + ")", 3);
    return -1;
  }
  corvel::ShowPrompt(WithNumber("Successfully exported %d configuration item!", exported), 3);
  return exported;
}

// Gathers files as they are and folders as packed N.dir files, adds Info.ini and compresses the
// lot into File. Returns the number of items without Info.ini; on failure it returns -1 and sets
// *Reason, which must not be null.
int TfrmLocalCfg::PackBackup(const std::string& File, std::string* Reason) {
  if (items_.empty()) items_ = ReadBackupItems(BackupListFolder);
  // The comma expression sets the reason and then returns -1; the other refusals in this function
  // have the same form.
  if (File.empty()) return *Reason = "no file chosen", -1;
  TPackvault pack;
  if (!pack.Load()) return *Reason = "Packvault.dll did not load", -1;
  std::error_code ec;
  // Declared before the folder is filled, so each return below, early or not, removes the
  // half-made content.
  const TWorkFolderGuard work{WorkFolder()};
  fs::remove_all(WorkFolder(), ec);
  fs::create_directories(WorkFolder(), ec);
  // An item this home does not have yet (no alarm task ever saved, no map) is no part of the
  // backup; its import leaves the other site's item as it is.
  std::vector<fs::path> list;
  for (size_t i = 0; i < items_.size(); ++i) {
    const fs::path item = compat::DataHome() / items_[i];
    if (!fs::exists(item, ec)) continue;
    if (!IsFolderItem(items_[i])) {
      list.push_back(item);
      continue;
    }
    // N is the position in items_, not in list: if item 1 is absent, the folder at position 2 is
    // still 2.dir. ImportBackup looks for the same number, so both sides need the item list in the
    // same order.
    const fs::path packed = WorkFolder() / (std::to_string(i) + ".dir");
    if (pack.CompressDir(Ansi(item).c_str(), Ansi(packed).c_str()) < 0) return *Reason = items_[i] + " not packed", -1;
    list.push_back(packed);
  }
  if (list.empty()) return *Reason = "this home holds none of the items", -1;
  compat::ProfileFile info(WorkFolder() / "Info.ini");
  char date[32];
  // CheckBackup reads this number back with atof and takes 0 for a bad backup, so the date is also
  // the mark of a valid one.
  std::snprintf(date, sizeof date, "%.8f", compat::Now());
  // Count is taken before Info.ini joins the list, so it covers the items alone.
  if (!info.WriteString("PUBLIC", "Date", date) || !info.WriteInteger("PUBLIC", "Count", static_cast<int>(list.size())))
    return *Reason = "Info.ini not written", -1;
  list.push_back(info.path());
  // Packvault gets the paths as one block of fixed slots of 260 bytes, filled with zeros. Path i
  // starts at i * 260, so the third begins at byte 520, and the zeros behind it end the string.
  std::string buffer(list.size() * 260, '\0');
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = Ansi(list[i]);
    // The length is measured after the conversion, in bytes. With 259 bytes one zero is left as
    // the end; with 260 the path would run into the next slot.
    if (path.size() >= 260) return *Reason = list[i].string() + ": path longer than 259 bytes", -1;
    buffer.replace(i * 260, path.size(), path);
  }
  const int packed = pack.CompressFile(buffer.data(), static_cast<int32_t>(buffer.size()), Ansi(File).c_str());
  if (packed <= 0) return *Reason = File + " not written", -1;
  // The result is used as a number of files that includes Info.ini: for five items the list holds
  // six, and 6 - 1 = 5 is reported.
  return packed - 1;
}

// Only fills in the path; nothing is written until Export is pressed. A cancelled dialog leaves
// the former path in place.
void TfrmLocalCfg::btnSaveFileClick() {
  const std::string file = AskSaveFile ? AskSaveFile() : std::string();
  if (!file.empty()) edtExportFile->setText(QString::fromStdString(file));
}

int TfrmLocalCfg::btnExportClick() {
  const std::string file = edtExportFile->text().toStdString();
  // An empty box returns -1 quietly, without the failure message of ExportBackup.
  return file.empty() ? -1 : ExportBackup(file);
}

// Import is enabled by the check of the file just chosen, and disabled again if a bad file follows
// a good one. A cancelled dialog changes neither the path nor the button.
int TfrmLocalCfg::btnOpenFileClick() {
  const std::string file = AskOpenFile ? AskOpenFile() : std::string();
  if (file.empty()) return -1;
  edtImportFile->setText(QString::fromStdString(file));
  const int items = CheckBackup(file);
  btnImport->SetEnabled(items >= 0);
  return items;
}

bool TfrmLocalCfg::btnImportClick() {
  const std::string file = edtImportFile->text().toStdString();
  return !file.empty() && ImportBackup(file);
}

// Unpacks the backup into the work folder just to read its date and count its files, then deletes
// the result. Returns the number of items without Info.ini, or -1; the tip under the buttons shows
// the outcome, except when Packvault itself did not load.
int TfrmLocalCfg::CheckBackup(const std::string& File) {
  TPackvault pack;
  if (!pack.Load()) return -1;
  const fs::path zip = WorkFolder() / "zip";
  std::error_code ec;
  fs::remove_all(zip, ec);
  const int unpacked = pack.DecompressFile(Ansi(File).c_str(), Ansi(zip).c_str());
  const double date =
      unpacked >= 1 ? std::atof(compat::ProfileFile(zip / "Info.ini").ReadString("PUBLIC", "Date", "0").c_str()) : 0;
  fs::remove_all(zip, ec);
  if (unpacked < 1 || date == 0) {
    lbTip->setText(T("Bad configuration file!"));
    corvel::AdminMessage(corvel::TranslateText("Bad configuration file!"), this);
    return -1;
  }
  const compat::DateTimeParts p = compat::DecodeDateTime(date);
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", p.year, p.month, p.day, p.hour, p.minute);
  // The text is filled in two steps: WithNumber replaces "%d" and leaves "%s" for the date.
  // Neither depends on the order in which a translation places them.
  std::string text = WithNumber("Backup time: %s, there are a total of %d configuration item!", unpacked - 1);
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, when);
  lbTip->setText(QString::fromStdString(text));
  return unpacked - 1;
}

// Checks the backup, unpacks it, stages the listed items and test-loads them. True means the stage
// is ready for the next start; the client goes on working with its present files until then.
bool TfrmLocalCfg::ImportBackup(const std::string& File) {
  if (items_.empty()) items_ = ReadBackupItems(BackupListFolder);
  // Checked once more although the file was checked when chosen, as it may have been changed or
  // removed since. The check deletes its unpacked copy, which is why the file is unpacked again
  // below.
  if (CheckBackup(File) < 0) return false;
  TPackvault pack;
  if (!pack.Load()) return false;
  const fs::path zip = WorkFolder() / "zip";
  std::error_code ec;
  fs::remove_all(zip, ec);
  if (pack.DecompressFile(Ansi(File).c_str(), Ansi(zip).c_str()) < 1) {
    corvel::AdminMessage(corvel::TranslateText("Bad configuration file!"), this);
    fs::remove_all(zip, ec);
    return false;
  }
  // The stage for the next start: only the listed names, folders unpacked from their N.dir.
  const fs::path stage = StageFolder();
  // An earlier import still waiting is dropped, so the stage holds items of one backup and not a
  // mixture of two.
  fs::remove_all(stage, ec);
  fs::create_directories(stage, ec);
  bool ok = true;
  // The loop ends at the first item that cannot be staged; ok then leads to the refusal, which
  // removes the stage.
  for (size_t i = 0; i < items_.size() && ok; ++i) {
    const std::string& item = items_[i];
    if (IsFolderItem(item)) {
      const fs::path packed = zip / (std::to_string(i) + ".dir");
      // A folder that is not in the backup is passed over and stays as it is on this site. A
      // result of 0 is accepted here, unlike for the backup itself, where at least one file is
      // required.
      if (fs::exists(packed, ec)) ok = pack.DecompressFile(Ansi(packed).c_str(), Ansi(stage / item).c_str()) >= 0;
    } else if (fs::exists(zip / fs::path(item).filename(), ec)) {
      // The file is looked up by its bare name at the top of the unpacked backup and put back
      // under its full item path: "sub/a.xml" is read from zip/a.xml and staged as sub/a.xml.
      ok = CopyOver(zip / fs::path(item).filename(), stage / item);
    }
  }
  fs::remove_all(zip, ec);
  // Each staged item must load as the client will load it at the next start; one that would not
  // refuses the whole import, and the site's own files stay as they are.
  const std::string refusal = ok ? CheckStage(items_, stage, WorkFolder() / "check") : "the backup did not unpack";
  if (!refusal.empty()) {
    // The refused stage must go, or ApplyStagedImport would find it at the next start.
    fs::remove_all(stage, ec);
    compat::TraceError("[Admin] backup " + File + " not imported: " + refusal);
    lbTip->setText(T("Import failure!") + QStringLiteral(" (") + QString::fromStdString(refusal) + QStringLiteral(")"));
    corvel::ShowPrompt(corvel::TranslateText("Import failure!") + " (" + refusal + ")", 3);
    return false;
  }
  corvel::AdminPrompt("The data have been successfully imported, please restart the software!", 3);
  return true;
}
