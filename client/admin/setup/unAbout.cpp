/*
 * Shows the product's texts and runs the manual version check that can end in starting the
 * elevated updater. Showing the box goes through FormShow, which lays out whatever the setters put
 * into the labels after construction. A check fetches the newest offer into Offer, and the update
 * form's handler later passes that member to StartUpdater. StartUpdater clears the old package,
 * packs the offer as JSON, GB2312 and Base64, and records the new process id for
 * StartedUpdaterPid. The package path comes from one helper, so the file deleted beforehand and
 * the file named to the updater are the same.
 */
#include "client/admin/setup/unAbout.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QUrl>
#include <atomic>
#include <nlohmann/json.hpp>
#include <system_error>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/unUpdateSoftUI.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/base/PureAPI.h"
#include "client/core/MainMessages.h"
#include "client/core/Translation.h"
#include "client/core/unBase64.h"
#include "client/core/widgets/BorderlessFrame.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "compat/codepage.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/profile.h"

namespace {

constexpr int kMessageMs = 3000;

std::filesystem::path OrProgramDir(const std::filesystem::path& folder) {
  return folder.empty() ? compat::ProgramDir() : folder;
}

std::filesystem::path PackageFile(const std::filesystem::path& folder) {
  return OrProgramDir(folder) / "update" / "U4711.dat";
}

}  // namespace

// All five members of Info are overwritten, so nothing it held before the call survives. Each key
// falls back on its own, so a file holding just Version still takes the other four texts from
// Defaults.
void ReadAboutInfo(const TUserVersion& Defaults, TUserVersion& Info, const std::filesystem::path& Folder) {
  const compat::ProfileFile ini(OrProgramDir(Folder) / "About.ini");
  Info.Product = ini.ReadString("COMMON", "Product", Defaults.Product);
  Info.Version = ini.ReadString("COMMON", "Version", Defaults.Version);
  Info.Http = ini.ReadString("COMMON", "Http", Defaults.Http);
  Info.Company = ini.ReadString("COMMON", "Company", Defaults.Company);
  Info.Memo = ini.ReadString("COMMON", "Memo", Defaults.Memo);
}

// The ordered JSON type keeps the members in the order they are assigned here. The strings have to
// be UTF-8, because dump() throws on other byte sequences; that is why the GB2312 conversion
// happens on the finished text in StartUpdater.
std::string UpdaterArgsJson(const corvel::TSoftUpdateInfo& Offer, HWND MainWindow,
                            const std::filesystem::path& Folder) {
  nlohmann::ordered_json o;
  o["MODE"] = 0;
  o["URL"] = Offer.FILENAME;
  o["SAVEFILE"] = PackageFile(Folder).string();
  // A window handle has no JSON form, so it travels as an unsigned number that the receiving
  // process casts back to a handle.
  o["HWND"] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(MainWindow));
  // Both message members carry the same id, so the end of the download and its progress reach the
  // main window through one message.
  o["ENDMSG"] = corvel::mainwnd::WM_UPDATE_RESULT;
  o["UPDATEMSG"] = corvel::mainwnd::WM_UPDATE_RESULT;
  o["NEWVER"] = Offer.VER;
  o["MD5"] = Offer.MD5;
  return o.dump();
}

namespace {
// Written only after a successful start: a failed attempt leaves the earlier process id in place,
// so reports from that updater can still be matched.
std::atomic<int> g_updater_pid{0};
}  // namespace

int StartedUpdaterPid() {
  return g_updater_pid.load();
}

bool StartUpdater(const corvel::TSoftUpdateInfo& Offer, HWND MainWindow, const std::filesystem::path& Folder) {
  const std::filesystem::path package = PackageFile(Folder);
  std::error_code ec;
  std::filesystem::create_directories(package.parent_path(), ec);
  // An old package has to go before the updater starts, so that a file found there later is not a
  // leftover from an earlier run. Errors in these folder steps do not stop the start; the return
  // value depends on RunElevated alone.
  if (std::filesystem::exists(package, ec)) std::filesystem::remove(package, ec);
  const std::string json = UpdaterArgsJson(Offer, MainWindow, Folder);
  const std::string gb = compat::Utf8ToGb2312(json);
  // Base64 keeps the quotes, spaces and non-ASCII bytes of the JSON out of the command line. If
  // the encoding comes back empty, the plain JSON text is passed, so the argument is not empty in
  // either case.
  std::string argument = corvel::EncodeBase64Text(gb);
  if (argument.empty()) argument = json;
  int pid = 0;
  const int result = corvel::RunElevated((OrProgramDir(Folder) / "renovar").string(), argument, &pid);
  if (result == 0) g_updater_pid = pid;
  if (result != 0) compat::OutputDebugString("[Admin] the updater did not start: " + std::to_string(result));
  return result == 0;
}

TfrmAbout::TfrmAbout(QWidget* Owner) : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmAbout"));
  resize(393, 365);
  imgTitle = new QLabel(this);
  imgTitle->setObjectName(QStringLiteral("imgTitle"));
  imgTitle->setGeometry(0, 0, 393, 90);
  imgTitle->setScaledContents(true);
  // A plain label reports no clicks, so the title picture and the link are both watched through
  // eventFilter.
  imgTitle->installEventFilter(this);
  imgFlag = new QLabel(this);
  imgFlag->setObjectName(QStringLiteral("imgFlag"));
  imgFlag->setGeometry(16, 100, 32, 32);
  lbProduction = DialogLabel(this, "lbProduction", "", 60, 100);
  lbVersion = DialogLabel(this, "lbVersion", "", 60, 120);
  lbCompany = DialogLabel(this, "lbCompany", "", 60, 140);
  lbHttp = DialogLabel(this, "lbHttp", "", 60, 160);
  lbCopyright = DialogLabel(this, "lbCopyright", "", 16, 300);
  for (QLabel* l : {lbProduction, lbVersion, lbCompany, lbHttp}) l->resize(320, 18);
  lbCopyright->resize(360, 18);
  lbHttp->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
  lbHttp->setCursor(Qt::PointingHandCursor);
  lbHttp->installEventFilter(this);
  mmo1 = new QPlainTextEdit(this);
  mmo1->setObjectName(QStringLiteral("mmo1"));
  mmo1->setReadOnly(true);
  mmo1->setGeometry(16, 184, 361, 110);
  shpRed = new QFrame(this);
  shpRed->setObjectName(QStringLiteral("shpRed"));
  shpRed->setGeometry(210, 330, 8, 8);
  shpRed->setStyleSheet(QStringLiteral("background: red; border-radius: 4px;"));
  btnUpdate = DialogButton(this, "btnUpdate", "Update", 220, 326);
  btnOK = DialogButton(this, "btnOK", "OK", 304, 326);
  btnOK->OnClick = [this](corvel::TImgBtn*) { accept(); };
  btnUpdate->OnClick = [this](corvel::TImgBtn*) { btnUpdateClick(); };
  // The dialog also filters its own events: it is frameless, and pressing its bare area has to
  // drag it just as pressing the title picture does.
  installEventFilter(this);
  // Comes last because it fills the picture labels and translates the controls, which must all
  // exist by then.
  FormCreate();
}

// Defined here, where TfrmUpdateSoftUI is a complete type, as the unique_ptr needs that to delete
// the form; the header only declares the class.
TfrmAbout::~TfrmAbout() = default;

// Picks the title picture by falling back step by step: the skin's picture for the language, the
// skin's English one, then the program's own. With language "cht" and a skin that has neither,
// appname_cht is tried and then appname_en. If nothing loads, the label simply stays without a
// picture.
void TfrmAbout::FormCreate() {
  const std::string folder = corvel::CurrentSkinFolder();
  const std::string base = corvel::CurrentLanguage == "chs"   ? "title"
                           : corvel::CurrentLanguage == "cht" ? "title_cht"
                                                              : "title_en";
  std::string file = corvel::FindImageFile(folder + base);
  if (!std::filesystem::exists(file)) file = corvel::FindImageFile(folder + "title_en");
  QImage title;
  corvel::LoadGraphicFile(title, file);
  if (title.isNull()) {
    // A skin without a title picture: the program's own title beside it, in the language's
    // version where there is one.
    const std::string own = corvel::CurrentLanguage == "chs"   ? "appname"
                            : corvel::CurrentLanguage == "cht" ? "appname_cht"
                                                               : "appname_en";
    for (const std::string& name : {own, std::string("appname_en")}) {
      const std::string beside = corvel::FindImageFile((compat::ProgramDir() / name).string());
      if (std::filesystem::exists(beside)) corvel::LoadGraphicFile(title, beside);
      if (!title.isNull()) break;
    }
  }
  if (!title.isNull()) imgTitle->setPixmap(QPixmap::fromImage(title));
  imgFlag->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  corvel::LocalizeControl(this);
}

void TfrmAbout::showEvent(QShowEvent* Event) {
  FormShow();
  QDialog::showEvent(Event);
}

// Runs at each show rather than at creation, because the company and link texts are set after the
// constructor has finished.
void TfrmAbout::FormShow() {
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr)
    setStyleSheet(QStringLiteral("#frmAbout { border: 1px solid %1; }").arg(corvel::ToQColor(skin->FrameColor).name()));
  // With neither company nor link, the memo grows upward over their empty rows. From the
  // constructor's positions, top is 140 + 2 = 142 and the height 300 - 4 - 142 = 154, instead of
  // 110 starting at 184.
  if (lbCompany->text().isEmpty() && lbHttp->text().isEmpty()) {
    const int top = lbCompany->y() + 2;
    mmo1->setGeometry(mmo1->x(), top, mmo1->width(), lbCopyright->y() - 4 - top);
  }
}

// Returning true consumes the press. A press on the link is consumed even when lbHttpClick refuses
// the address, so it does not turn into a drag.
bool TfrmAbout::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    if (Watched == lbHttp) {
      lbHttpClick();
      return true;
    }
    if (Watched == imgTitle || Watched == this) {
      corvel::TBorderlessFrame::StartMove(this);
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TfrmAbout::SetCompany(const std::string& Text) {
  lbCompany->setText(QString::fromStdString(Text));
}

void TfrmAbout::SetCopyright(const std::string& Text) {
  lbCopyright->setText(QString::fromStdString(Text));
}

void TfrmAbout::SetHttp(const std::string& Text) {
  lbHttp->setText(QString::fromStdString(Text));
}

bool TfrmAbout::lbHttpClick() {
  // The scheme test matters because openUrl hands other schemes to whatever program the desktop
  // has registered for them. A bare host name has no scheme and is refused, while "HTTP" in
  // capitals passes through the lower-casing.
  const QUrl url(lbHttp->text().trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) || url.host().isEmpty())
    return false;
  return QDesktopServices::openUrl(url);
}

void TfrmAbout::btnUpdateClick() {
  // Fetched into a local first, so a failed check leaves the previous Offer untouched.
  corvel::TSoftUpdateInfo offer;
  if (!corvel::FetchUpdateInfo(UpdateListURL, offer, corvel::CurrentLanguage != "chs")) {
    corvel::AdminMessage(corvel::TranslateText("Get version information Fail") + "!", this);
    return;
  }
  Offer = offer;
  if (corvel::IsVersionLower(kClientVersion, Offer.VER)) {
    // The form is built once and reused. Its handler reads the Offer member when it is clicked, so
    // it starts the updater with the latest offer, not the one current when the form was created.
    if (!update_form_) {
      update_form_ = std::make_unique<TfrmUpdateSoftUI>(this);
      update_form_->OnUpdate = [this](TfrmUpdateSoftUI*) { StartUpdater(Offer, MainWindow, UpdaterFolder); };
    }
    update_form_->lbOldVer->setText(QString::fromLatin1(kClientVersion));
    update_form_->lbNewVer->setText(QString::fromStdString(Offer.VER));
    update_form_->mmoInfo->setPlainText(
        QString::fromStdString(Offer.Info).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    update_form_->setPalette(palette());
    update_form_->move(geometry().center() - update_form_->rect().center());
    update_form_->show();
  } else {
    corvel::AdminMessage(corvel::TranslateText("The current version is the latest") + "!", this);
  }
  // The red mark goes after either answer, newer or up to date; a failed fetch returns earlier and
  // leaves the mark as it was.
  shpRed->hide();
}
