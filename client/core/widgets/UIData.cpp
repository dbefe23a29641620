/*
 * Turns a skin folder into the values and pictures that the windows draw with. LoadSkin reads
 * skin.ini once through TSkinIni, which answers each key with the value found or a default, and
 * then loads the button pictures. SetUIData stores the filled object for the whole process and
 * UIData hands it out to users such as SkinButton. The remaining functions find the skin folder
 * and load icons, pictures and style sheets from files.
 */
#include "client/core/widgets/UIData.h"

#include <QImageReader>

#include <cstdlib>
#include <filesystem>

#include "client/base/PureAPI.h"
#include "client/core/IniText.h"
#include "compat/paths.h"

namespace corvel {

namespace {

std::unique_ptr<TUIData> g_ui_data;  // GUI thread

// Decimal or '$' hexadecimal, as the skin files write colours; false for anything else.
bool ParseSkinNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  // "0x" marks hexadecimal as well. "$F0CAA6" is cut to "F0CAA6" and gives 15780518; a bare "0x"
  // is too short for the prefix test, is read as decimal and fails at the x.
  const bool hex = text[0] == '$' || (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
  const std::string digits = text.substr(text[0] == '$' ? 1 : hex ? 2 : 0);
  if (digits.empty() || digits.size() > 16) return false;
  char* end = nullptr;
  const long long v = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
  // The whole text has to be used up, so "12abc" is refused. A sign is accepted in decimal only:
  // "-1" is a number, "$-1" is not.
  if (end == nullptr || *end != '\0' || (hex && (digits[0] == '-' || digits[0] == '+'))) return false;
  *value = v;
  return true;
}

class TSkinIni {
 public:
  // An unreadable file leaves both sections empty, and each lookup then returns its default.
  explicit TSkinIni(const std::string& folder) {
    std::string text;
    if (ReadIniFileText(std::filesystem::path(folder) / "skin.ini", &text)) {
      color_ = IniSectionLines(text, "COLOR");
      ui_ = IniSectionLines(text, "UI");
    }
  }
  TColor Color(const char* key, TColor def) const { return static_cast<TColor>(Int(color_, key, def)); }
  TColor UiColor(const char* key, TColor def) const { return static_cast<TColor>(Int(ui_, key, def)); }
  int UiInt(const char* key, int def) const { return static_cast<int>(Int(ui_, key, def)); }
  std::string UiText(const char* key, const std::string& def) const {
    const std::string* v = FindIniValue(ui_, key);
    return v != nullptr && !v->empty() ? *v : def;
  }

 private:
  static int64_t Int(const TIniLines& lines, const char* key, int64_t def) {
    const std::string* v = FindIniValue(lines, key);
    int64_t n = 0;
    return v != nullptr && ParseSkinNumber(*v, &n) ? n : def;
  }
  TIniLines color_;
  TIniLines ui_;
};

}  // namespace

// The values read here are all assigned anew, so loading a second folder keeps nothing from the
// first. SkinIndex and BtnDisabled are not touched.
void TUIData::LoadSkin(const std::string& SkinFolder) {
  const TSkinIni ini(SkinFolder);
  PlayDateColor = ini.Color("PlayDateColor", 0xF0CAA6);
  DeviceTreeColor = ini.Color("DeviceTreeColor", 0xF0CAA6);
  PlayTimeBarTitle = ini.Color("PlayTimeBarTitle", 0xF0CA74);
  PlayTimeBarColor = ini.Color("PlayTimeBarColor", 0xF0CAA6);
  // Has to be read before MsgListColor, VideoToolColor and MenuColor, which take it as their
  // default: a skin.ini holding only MainColor=$102030 under [COLOR] sets all three to 0x102030.
  MainColor = ini.Color("MainColor", 0xF0CAA6);
  MessageBoxColor = ini.Color("MessageBoxColor", 0xF0CAA6);
  MenuStyle = ini.UiInt("MenuStyle", 0);
  FontName = ini.UiText("FontName", "宋体");
  BarLineColor = ini.Color("BarLineColor", 0);
  MsgListColor = ini.Color("MsgListColor", MainColor);
  MsgListFontColor = ini.Color("MsgListFontColor", 0);
  // Only the number 1 gives true; 0 and 2 both give false, and a missing key counts as 1.
  ShowStartupWindow = ini.UiInt("ShowStartupWindow", 1) == 1;
  FontColor = ini.UiColor("FontColor", 0);
  VideoToolColor = ini.Color("VideoToolColor", MainColor);
  QlxColor = ini.Color("QlxColor", 0xFF0000);
  InfoFontColor = ini.Color("InfoFontColor", 0xFFFFFF);
  MenuFontColor = ini.UiColor("MenuFontColor", 0);
  MenuColor = ini.UiColor("MenuColor", MainColor);
  FrameColor = ini.Color("FrameColor", 0xF0CAA6);
  WaitFormColor = ini.Color("WaitFormColor", 0xF0CAA6);
  RecordGridColor = ini.Color("RecordGridColor", 0x00FF00);
  SelectedColor = ini.Color("SelectedColor", 0xF0CAA6);
  PreviewBarColor = ini.Color("PreviewBarColor", 0xF0CAA6);
  TitleFontColor = ini.Color("TitleFontColor", 0);
  PreviewFontColor = ini.Color("PreviewFontColor", 0);

  const std::filesystem::path folder(SkinFolder);
  BtnNormal = TPicture::FromFile(QString::fromStdString((folder / "Normalbtn.bmp").string()));
  BtnHot = TPicture::FromFile(QString::fromStdString((folder / "Normalbtn1.bmp").string()));
  BtnDown = TPicture::FromFile(QString::fromStdString((folder / "Normalbtn2.bmp").string()));
}

TUIData* UIData() {
  return g_ui_data.get();
}

// The former object is destroyed here, so a pointer obtained earlier from UIData must not be used
// after this call.
void SetUIData(std::unique_ptr<TUIData> data) {
  g_ui_data = std::move(data);
}

std::string SkinFolderFor(int skinui) {
  const std::filesystem::path skin = compat::ProgramDir() / "skin";
  if (skinui >= 1 && skinui <= 5) {
    const std::filesystem::path numbered = skin / std::to_string(skinui);
    // With the error_code a failed check counts as "no such folder" instead of throwing. The blue
    // folder is returned without checking that it exists.
    std::error_code ec;
    if (std::filesystem::is_directory(numbered, ec)) return numbered.string() + "/";
  }
  return (skin / "blue").string() + "/";
}

std::string CurrentSkinFolder() {
  const std::string path = SkinPath();
  return path.empty() ? SkinFolderFor(0) : path;
}

void LoadGraphicFile(QImage& Graphic, const std::string& FileName) {
  QImage image;
  if (!image.load(QString::fromStdString(FileName))) return;
  // This format has an alpha channel, which the transparent pixels need.
  image = image.convertToFormat(QImage::Format_ARGB32);
  ClearKeyColour(image);
  Graphic = image;
}

QImage SkinIcon(const std::string& Folder, int Number) {
  QImage icon;
  // Accepts the folder with or without its final slash: "skin/blue" and "skin/blue/" both lead to
  // "skin/blue/ico/3.ico" for number 3.
  const bool slash = !Folder.empty() && Folder.back() == '/';
  const std::string file = Folder + (slash ? "" : "/") + "ico/" + std::to_string(Number) + ".ico";
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) icon.load(QString::fromStdString(file));
  return icon;
}

// Folder must end in a slash, as file names are appended to it directly, and the button needs its
// object name before the call, because the style rules are bound to that name. The Over and Down
// files are optional; without the Idle file the button keeps its look and its text.
void SkinPushButton(QPushButton* Button, const std::string& Folder, const std::string& Idle, const std::string& Over,
                    const std::string& Down, bool Caption) {
  const auto face = [&Folder](const std::string& file) {
    std::error_code ec;
    return std::filesystem::exists(Folder + file, ec) ? "border: none; border-image: url(\"" + Folder + file + "\");"
                                                      : std::string();
  };
  const std::string normal = face(Idle);
  if (Button == nullptr || normal.empty()) return;
  const std::string name = "QPushButton#" + Button->objectName().toStdString();
  // At least as large as its picture: without a border the button would shrink to its caption.
  const QSize size = QImageReader(QString::fromStdString(Folder + Idle)).size();
  const std::string least = size.isValid() ? " min-width: " + std::to_string(size.width()) +
                                                 "px; min-height: " + std::to_string(size.height()) + "px;"
                                           : std::string();
  std::string sheet = name + " { " + normal + least + " }";
  // The order of the rules counts: a button pressed with the mouse is also hovered, and of equally
  // specific rules the later one wins, so :pressed has to follow :hover.
  if (const std::string f = face(Over); !f.empty()) sheet += " " + name + ":hover { " + f + " }";
  if (const std::string f = face(Down); !f.empty())
    sheet += " " + name + ":pressed { " + f + " } " + name + ":checked { " + f + " }";
  Button->setStyleSheet(QString::fromStdString(sheet));
  if (!Caption) Button->setText(QString());
}

void LoadPictureFile(TPicture& Picture, const std::string& FileName) {
  TPicture p = TPicture::FromFile(QString::fromStdString(FileName));
  if (p.HasGraphic()) Picture = p;
}

void SkinButton(TImgBtn* Button) {
  const TUIData* skin = UIData();
  if (skin == nullptr || Button == nullptr) return;
  // The button also stops taking keyboard focus, so Tab passes over it.
  Button->setFocusPolicy(Qt::NoFocus);
  Button->SetPic(skin->BtnNormal);
  Button->SetPicOver(skin->BtnHot);
  Button->SetPicDown(skin->BtnDown);
  Button->SetPicGray(skin->BtnDisabled);
}

}  // namespace corvel
