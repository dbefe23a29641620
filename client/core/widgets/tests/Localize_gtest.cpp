#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <memory>

#include "client/controls/KvCalendar.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/core/chinese.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/chineseWidgets.h"
#include "tests/support/ChineseTexts.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

QString Q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// A configuration dialog built as the client's forms are, with the controls LocalizeControl
// knows. Built-in texts are the English ones.
struct Form {
  QDialog dialog;
  QTabWidget* tabs = nullptr;
  QGroupBox* preview = nullptr;
  QCheckBox* fill = nullptr;
  QLabel* quality_label = nullptr;
  QLabel* kept_colour = nullptr;
  QComboBox* quality = nullptr;
  QComboBox* languages = nullptr;
  QCheckBox* after_tag = nullptr;
  QGroupBox* radio = nullptr;
  QListWidget* notices = nullptr;
  QTableWidget* roles = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  QMenu* popup = nullptr;
  QMenu* sub = nullptr;
  QWidget* tagged_panel = nullptr;

  Form() {
    dialog.setWindowTitle("Local Configuration");
    dialog.resize(520, 380);
    auto* outer = new QVBoxLayout(&dialog);
    tabs = new QTabWidget(&dialog);
    outer->addWidget(tabs);

    auto* general = new QWidget;
    auto* g = new QVBoxLayout(general);
    preview = new QGroupBox("Preview", general);
    auto* p = new QVBoxLayout(preview);
    fill = new QCheckBox("Display image fill background", preview);
    p->addWidget(fill);
    p->addWidget(new QCheckBox("Switch to main stream when Zoom In", preview));
    p->addWidget(new QCheckBox("Remain preview state", preview));
    g->addWidget(preview);
    auto* row = new QWidget(general);
    auto* r = new QHBoxLayout(row);
    quality_label = new QLabel("Capture quality", row);
    r->addWidget(quality_label);
    quality = new QComboBox(row);
    quality->addItems({"High[Best]", "Middle", "Low[general]"});
    quality->setCurrentIndex(2);
    r->addWidget(quality);
    kept_colour = new QLabel("Language", row);
    kept_colour->setProperty("Tag", 9999);
    QPalette red = kept_colour->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    kept_colour->setPalette(red);
    r->addWidget(kept_colour);
    // The language choice box names the languages in their own scripts: Tag -1 ends the walk.
    languages = new QComboBox(row);
    languages->setProperty("Tag", -1);
    languages->addItems({Q("简体中文"), Q("繁體中文"), "English", Q("Tiếng Việt")});
    r->addWidget(languages);
    after_tag = new QCheckBox("Exit to verify identity", row);
    r->addWidget(after_tag);
    g->addWidget(row);
    tagged_panel = row;
    popup = new QMenu(row);  // a popup menu of the tagged panel: not translated
    popup->addAction("Show");
    radio = new QGroupBox("Interface display to", general);
    radio->setProperty("vclClass", "TRadioGroup");
    auto* rl = new QHBoxLayout(radio);
    rl->addWidget(new QRadioButton("High[Best]", radio));
    rl->addWidget(new QRadioButton("Middle", radio));
    g->addWidget(radio);
    tabs->addTab(general, "General");

    auto* alarm = new QWidget;
    auto* a = new QVBoxLayout(alarm);
    notices = new QListWidget(alarm);
    notices->addItems({"Show a notice", "Notice and sound"});
    a->addWidget(notices);
    roles = new QTableWidget(2, 2, alarm);
    roles->setHorizontalHeaderLabels({"Role name", "Memo"});
    a->addWidget(roles);
    tabs->addTab(alarm, "Alarm");

    auto* buttons = new QWidget(&dialog);
    auto* b = new QHBoxLayout(buttons);
    ok = new QPushButton("OK", buttons);
    ok->setToolTip("Save the settings");
    cancel = new QPushButton("Cancel", buttons);
    b->addStretch();
    b->addWidget(ok);
    b->addWidget(cancel);
    outer->addWidget(buttons);

    // The form's own popup menu: top-level items are translated, sub-items are not.
    auto* form_popup = new QMenu(&dialog);
    form_popup->addAction("Show");
    sub = form_popup->addMenu("Exit");
    sub->addAction("Cancel");
    popup_form = form_popup;
  }
  QMenu* popup_form = nullptr;
};

void Screenshot(QWidget& w, const std::string& name) {
  w.show();
  QApplication::processEvents();
  QPixmap shot = w.grab();
  ASSERT_FALSE(shot.isNull());
  auto file = corvel::test::OutputDir("core-localize") / (name + ".png");
  EXPECT_TRUE(shot.save(QString::fromStdString(file.string()))) << file;
}

class LocalizeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTranslationTable(); }
  void TearDown() override {
    CurrentLanguage = "eng";
    ResetTranslationTable();
  }
};

TEST_F(LocalizeTest, TranslatesAFormInEachLanguage) {
  struct Case {
    const char* code;
    const char* title;
    const char* fill;
    const char* ok;
    const char* general;
    const char* memo;
  } cases[] = {
      {"chs", "本地配置", "显示图像填充背景", "确定", "常规", "备注"},
      {"cht", "本機設定", "顯示圖像填充背景", "確定", "一般", "備註"},
      {"eng", "Local Configuration", "Display image fill background", "OK", "General", "Memo"},
      {"vi", "Cấu hình cục bộ", "Hiển thị nền lấp đầy hình ảnh", "Đồng ý", "Chung", "Ghi chú"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ResetTranslationTable();
    CurrentLanguage = c.code;
    Form form;
    LocalizeControl(&form.dialog);
    EXPECT_EQ(form.dialog.windowTitle(), Q(c.title));
    EXPECT_EQ(form.fill->text(), Q(c.fill));
    EXPECT_EQ(form.ok->text(), Q(c.ok));
    EXPECT_EQ(form.tabs->tabText(0), Q(c.general));
    EXPECT_EQ(form.roles->horizontalHeaderItem(1)->text(), Q(c.memo));
    EXPECT_EQ(form.quality->currentIndex(), 2);  // the selection survives the new item texts
    EXPECT_EQ(form.dialog.font().family(), Q("宋体"));
    Screenshot(form.dialog, std::string("form-") + c.code);
  }
}

TEST_F(LocalizeTest, TagRulesAndWhatStaysBuiltIn) {
  CurrentLanguage = "chs";
  Form form;
  LocalizeControl(&form.dialog);
  // Children before the Tag -1 box are localized; it and the later ones keep their texts, and
  // the popup menus of that panel are not translated.
  EXPECT_EQ(form.quality_label->text(), Q("抓图质量"));
  EXPECT_EQ(form.languages->itemText(3), Q("Tiếng Việt"));
  EXPECT_EQ(form.after_tag->text(), "Exit to verify identity");
  EXPECT_EQ(form.popup->actions()[0]->text(), "Show");
  // Siblings of that panel are localized as usual.
  EXPECT_EQ(form.radio->title(), Q("界面显示到"));
  EXPECT_EQ(form.radio->findChildren<QRadioButton*>()[0]->text(), Q("高[最佳]"));
  EXPECT_EQ(form.notices->item(1)->text(), Q("提示并发声"));
  // A label with Tag 9999 keeps its colour, yet gets the face and its caption.
  EXPECT_EQ(form.kept_colour->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(form.kept_colour->text(), Q("语言"));
  EXPECT_EQ(form.kept_colour->font().family(), Q("宋体"));
  // Other labels take the skin's font colour.
  EXPECT_EQ(form.quality_label->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_EQ(form.ok->toolTip(), Q("保存设置"));
  // The form's popup: the top-level items, not the sub-items.
  EXPECT_EQ(form.popup_form->actions()[0]->text(), Q("显示"));
  EXPECT_EQ(form.popup_form->actions()[1]->text(), Q("退出"));
  EXPECT_EQ(form.sub->actions()[0]->text(), "Cancel");
}

TEST_F(LocalizeTest, FontRulesByLanguage) {
  SkinFontColor = 0x000000FF;  // red as $00BBGGRR
  CurrentLanguage = "eng";
  Form english;
  english.dialog.setFont(QFont("Sans", 14));
  LocalizeControl(&english.dialog);
  EXPECT_EQ(english.dialog.font().pointSize(), 9);
  EXPECT_EQ(english.preview->title(), "Preview");  // English: group box captions stay
  EXPECT_EQ(english.fill->palette().color(QPalette::WindowText), QColor(255, 0, 0));

  ResetTranslationTable();
  CurrentLanguage = "chs";
  Form chinese;
  chinese.dialog.setFont(QFont("Sans", 14));
  LocalizeControl(&chinese.dialog);
  EXPECT_EQ(chinese.dialog.font().pointSize(), 14);
  EXPECT_EQ(chinese.dialog.font().family(), Q("宋体"));
  EXPECT_EQ(chinese.preview->title(), Q("预览"));
  SkinFontColor = 0;
}

TEST_F(LocalizeTest, PictureButtonCaptionGoesThroughItsSetter) {
  CurrentLanguage = "chs";
  QWidget panel;
  auto* button = new TImgBtn(&panel);
  button->SetCaption("Cancel");
  button->setToolTip("Save the settings");
  LocalizeControl(&panel);
  EXPECT_EQ(button->Caption(), Q("取消"));
  EXPECT_EQ(button->toolTip(), Q("保存设置"));
  EXPECT_EQ(button->font().family(), Q("宋体"));
}

TEST(Chinese, ConversionAndMenus) {
  EXPECT_EQ(ToTraditionalChinese(""), "");
  EXPECT_EQ(ToTraditionalChinese("Camera 01: OK"), "Camera 01: OK");
  EXPECT_EQ(ToTraditionalChinese("电子地图报警"), "電子地圖報警");

  bool saved = TraditionalChineseUI;
  TraditionalChineseUI = false;
  EXPECT_EQ(LocalizeChineseText("电子地图"), "电子地图");
  QWidget panel;
  auto* label = new QLabel(Q("电子地图"), &panel);
  ConvertControlTexts(&panel);
  EXPECT_EQ(label->text(), Q("电子地图"));

  TraditionalChineseUI = true;
  QMenu menu;
  QMenu* level2 = menu.addMenu(Q("编辑"));
  QMenu* level3 = level2->addMenu(Q("设备"));
  level3->addAction(Q("删除节点"));
  menu.addAction(Q("刷新"));
  ConvertPopupMenu(&menu);
  EXPECT_EQ(menu.actions()[0]->text(), Q("編輯"));
  EXPECT_EQ(menu.actions()[1]->text(), Q("刷新"));
  EXPECT_EQ(level2->actions()[0]->text(), Q("設備"));
  EXPECT_EQ(level3->actions()[0]->text(), Q("刪除節點"));

  auto* group = new QGroupBox(Q("图层"), &panel);
  auto* inner = new QLabel(Q("节点"), group);
  ConvertControlTexts(&panel);
  EXPECT_EQ(label->text(), Q("電子地圖"));
  EXPECT_EQ(group->title(), Q("图层"));  // group box captions are not converted
  EXPECT_EQ(inner->text(), Q("節點"));
  TraditionalChineseUI = saved;
}

TEST(Chinese, SystemLanguageSwitch) {
  std::string saved = std::getenv("LANG") != nullptr ? std::getenv("LANG") : "";
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "zh_TW.UTF-8", 1);
  EXPECT_TRUE(IsTraditionalChineseSystem());
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_FALSE(IsTraditionalChineseSystem());
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_FALSE(IsTraditionalChineseSystem());
  setenv("LANG", saved.c_str(), 1);
}

// A Traditional Chinese client's month calendar shows its Chinese words (the lunar calendar's
// names, written in the simplified script) converted; a Simplified Chinese one as written. The
// calendar paints off screen, so its pictures are compared: the two scripts draw the same
// calendar differently, and the same script draws it alike.
TEST_F(LocalizeTest, CalendarsSpeakTheChosenScript) {
  auto picture = [](const std::string& code) {
    UseLanguage(code);
    TKvCalendar calendar;
    calendar.resize(260, 220);
    calendar.SetIsChinese(true);
    calendar.SetShowCnTitleDate(true);
    calendar.SetDate(TDxDate{2012, 5, 21});  // in the leap fourth month
    EXPECT_TRUE(calendar.CnTitleText().contains(QStringLiteral("农历")));
    return calendar.grab().toImage();
  };
  const QImage simplified = picture("chs");
  const QImage traditional = picture("cht");
  EXPECT_EQ(picture("cht"), traditional);
  EXPECT_NE(simplified, traditional);
  UseLanguage("eng");
}

// A question's Yes and No (Qt's own buttons) read in the chosen language.
TEST_F(LocalizeTest, AQuestionsButtonsSpeakTheChosenLanguage) {
  CurrentLanguage = "chs";
  ResetTranslationTable();
  QStringList seen;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) seen << b->text();
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(AskYesNo("?", nullptr), IDNO);
  seen.sort();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
}

// Qt's own texts (an edit's menu) follow the language chosen at start-up: Chinese where Qt has a
// translation, English otherwise.
TEST_F(LocalizeTest, QtsOwnTextsFollowTheChosenLanguage) {
  auto menu_texts = [](const std::string& code) {
    UseLanguage(code);
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QString all;
    for (QAction* a : menu->actions()) all += a->text() + "\n";
    return all;
  };
  EXPECT_TRUE(menu_texts("chs").contains(QStringLiteral("复制")));
  EXPECT_TRUE(menu_texts("cht").contains(QStringLiteral("複製")));
  const QString english = menu_texts("eng");
  EXPECT_TRUE(english.contains(QStringLiteral("Copy"))) << english.toStdString();
  EXPECT_FALSE(test::HasChinese(english));
}

}  // namespace
}  // namespace corvel
