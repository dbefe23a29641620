/*
 * Builds the search panel and the modal make chooser out of fixed-size child controls. A click on
 * the search button calls OnSearch with the panel, and the receiver can then read the chosen day
 * and types back through the getters. The two choices are restored from settings in the
 * constructor; the search type is stored when it changes, the record type when a search is
 * started. The chooser is filled through SetMakes and, once accepted, read through SelectedMake.
 */
#include "client/playback/widgets/unPlayerTool.h"

#include <QResizeEvent>

#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/playback/widgets/PlaybackUi.h"

namespace corvel {

using namespace playbackui;

TfrmPlayerTool::TfrmPlayerTool(QWidget* parent) : QWidget(parent) {
  resize(222, 420);
  // sizeHint uses constants only, so it can be called here before any child control exists. The
  // minimum is 326 + 24 + 4 = 354 pixels.
  setMinimumHeight(sizeHint().height());
  clbrPTZ = new QFrame(this);
  btnPTZ = new TImgBtn(clbrPTZ);
  btnPTZ->SetStyle(TButtonStyle::bsCheck);
  btnPTZ->SetCaption(QStringLiteral("Player"));
  btnPTZ->SetDown(true);
  lbtoolBar = new QLabel(QStringLiteral("Video Player"), clbrPTZ);
  pnCad = new QFrame(this);
  Calendar = new TKvCalendar(pnCad);
  Calendar->SetShowCnTitleDate(false);
  Calendar->SetShowBackYearMonth(false);
  Calendar->Set(&TKvCalendar::Color, clSkyBlue);
  Calendar->Set(&TKvCalendar::TitleColor, clSkyBlue);
  Calendar->Set(&TKvCalendar::WeekColor, clSkyBlue);
  Calendar->Set(&TKvCalendar::BottomColor, clSkyBlue);
  Calendar->Set(&TKvCalendar::WeekendColor, clFuchsia);
  Calendar->Set(&TKvCalendar::ColorUserDate, clLime);
  Calendar->SetIsChinese(CurrentLanguage == "chs" || CurrentLanguage == "cht");
  Calendar->SetShowTodayBtn(false);
  lbRecType = new QLabel(QStringLiteral("Record Type:"), this);
  cmbRecType = new QComboBox(this);
  // The position of each text is the value GetRecordType returns and the setting stores, so
  // inserting or reordering entries changes the meaning of saved choices.
  for (const char* text : {"[All]", "Plan Record", "Handle Record", "Move Record", "Alarm Record", "Event Record"})
    cmbRecType->addItem(QT(text));
  lb4 = new QLabel(QStringLiteral("Search Type:"), this);
  cmbSearchType = new QComboBox(this);
  for (const char* text : {"Auto", "Record Server", "Remote DVR"}) cmbSearchType->addItem(QT(text));
  btnSearchFile = new TImgBtn(this);
  btnSearchFile->SetCaption(QStringLiteral("Search files"));
  SkinButton(btnSearchFile);
  btnSearchFile->OnClick = [this](TImgBtn*) { btnSearchFileClick(); };
  lbFileCount = new QLabel(this);
  LocalizeControl(this);

  const int rec = ReadSettingInt("PlaySearchRecType", 0);
  // A stored index outside the list falls back to the first entry: with six entries, 5 is accepted
  // and 6 or -1 selects 0.
  cmbRecType->setCurrentIndex(rec >= 0 && rec < cmbRecType->count() ? rec : 0);
  const int search = ReadSettingInt("SearchType", 0);
  cmbSearchType->setCurrentIndex(search >= 0 && search < cmbSearchType->count() ? search : 0);
  // Connected after the first selection: only the user's changes are stored.
  connect(cmbSearchType, &QComboBox::currentIndexChanged, this, [](int index) {
    try {
      WriteSettingInt("SearchType", index);
    } catch (const std::exception&) {
      // A settings file that cannot be written keeps the old choice for the next start.
    }
  });
}

compat::TDateTime TfrmPlayerTool::GetDate() const {
  const TDxDate& d = Calendar->Date();
  compat::DateTimeParts p{d.Year, d.Month, d.Day, 0, 0, 0, 0};
  // The day starts as today's midnight, so a defined date exists before the encode; the zero time
  // fields in p make the encoded value a midnight too.
  compat::TDateTime v = compat::DateOf(compat::Now());
  compat::TryEncodeDateTime(p, &v);
  return v;
}

void TfrmPlayerTool::SetDate(compat::TDateTime day) {
  const compat::DateTimeParts p = compat::DecodeDateTime(day);
  Calendar->SetDate(TDxDate{p.year, p.month, p.day});
}

// The handler runs before the setting is written and outside the try block, so an exception from
// OnSearch leaves here and the record type is not stored.
void TfrmPlayerTool::btnSearchFileClick() {
  if (OnSearch) OnSearch(this);
  try {
    WriteSettingInt("PlaySearchRecType", cmbRecType->currentIndex());
  } catch (const std::exception&) {
    // As above: the choice is only not remembered.
  }
}

namespace {
// The count row starts 4 pixels below the search button, which ends at 294 + 28 = 322. resizeEvent
// and sizeHint share these values and must stay in step.
constexpr int kCountTop = 326, kRowHeight = 24, kBottomMargin = 4;
}  // namespace

QSize TfrmPlayerTool::sizeHint() const {
  return QSize(222, kCountTop + kRowHeight + kBottomMargin);
}

// Only widths follow the panel; tops and heights are fixed, so extra height stays empty at the
// bottom. At a width of 222 the combos get 120 pixels (96 to 216) and the button starts at 61.
void TfrmPlayerTool::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  clbrPTZ->setGeometry(0, 0, w, 26);
  btnPTZ->setGeometry(2, 1, 60, 24);
  lbtoolBar->setGeometry(66, 1, w - 70, 24);
  pnCad->setGeometry(0, 28, w, 200);
  // Reads the rectangle pnCad was given on the line above, so the order of the two matters.
  Calendar->setGeometry(pnCad->rect());
  lbRecType->setGeometry(6, 234, 90, 24);
  cmbRecType->setGeometry(96, 234, w - 102, 24);
  lb4->setGeometry(6, 262, 90, 24);
  cmbSearchType->setGeometry(96, 262, w - 102, 24);
  btnSearchFile->setGeometry((w - 100) / 2, 294, 100, 28);
  lbFileCount->setGeometry(6, kCountTop, w - 12, kRowHeight);
}

TfrmSelFileType::TfrmSelFileType(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  resize(300, 110);
  lb12 = new QLabel(QStringLiteral("Verdor:"), this);
  lb12->setGeometry(12, 16, 70, 24);
  cmbVendor = new QComboBox(this);
  cmbVendor->setMaxVisibleItems(30);
  cmbVendor->setGeometry(84, 16, 200, 24);
  chkDefault = new QCheckBox(QStringLiteral("Default"), this);
  chkDefault->hide();
  btnOK = new TImgBtn(this);
  btnOK->SetCaption(QStringLiteral("OK"));
  btnOK->setGeometry(60, 64, 80, 28);
  btnOK->OnClick = [this](TImgBtn*) { accept(); };
  btnCancel = new TImgBtn(this);
  btnCancel->SetCaption(QStringLiteral("Cancel"));
  btnCancel->setGeometry(160, 64, 80, 28);
  btnCancel->OnClick = [this](TImgBtn*) { reject(); };
  SkinButton(btnOK);
  SkinButton(btnCancel);
  LocalizeControl(this);
  // Puts the dialog's middle on the middle of the owner's top-level window: for 300 x 110 the
  // corner lies 150 left of and 55 above it. Without an owner no position is set.
  if (owner) move(owner->window()->geometry().center() - QPoint(width() / 2, height() / 2));
}

// Each code travels as the item's data, so it is independent of the position in the combo. An
// empty list leaves nothing selected, which SelectedMake reports as -1.
void TfrmSelFileType::SetMakes(const std::vector<std::pair<std::string, int>>& makes) {
  cmbVendor->clear();
  for (const auto& [name, code] : makes) cmbVendor->addItem(Q(name), code);
  cmbVendor->setCurrentIndex(makes.empty() ? -1 : 0);
}

// The index is tested first because the data of no item would convert to 0, which could not be
// told from a make whose code is 0.
int TfrmSelFileType::SelectedMake() const {
  return cmbVendor->currentIndex() < 0 ? -1 : cmbVendor->currentData().toInt();
}

}  // namespace corvel
