#pragma once
// TImgBtn: the client's picture button. It shows one picture per state (normal, mouse over,
// pressed or down, disabled), can draw a caption centred on the picture, and works as a push
// button or a toggle button. Without a picture it draws its caption on a plain face: a button is
// never blank. UI thread only.

#include <QAction>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;
#include <string>

#include "client/controls/ControlTypes.h"

namespace corvel {

// A picture as the controls hold it. Only a bitmap (a picture read from a BMP file, or made as
// one) carries a caption and yields a gray copy; icon and PNG pictures are shown as they are.
struct TPicture {
  QImage Image;
  bool IsBitmap = false;

  bool HasGraphic() const { return !Image.isNull(); }
  static TPicture Bitmap(const QImage& image) { return TPicture{image, !image.isNull()}; }
  static TPicture Graphic(const QImage& image) { return TPicture{image, false}; }
  // Reads the file; a bitmap when its format is BMP. Empty when unreadable.
  static TPicture FromFile(const QString& file);
};

enum class TButtonStyle { bsBasic, bsCheck, bsAdvanced };

class TImgBtn : public QWidget {
 public:
  explicit TImgBtn(QWidget* parent = nullptr);

  // Pictures. A disabled button ignores new Pic, PicDown and PicOver; PicGray is always taken.
  void SetPic(const TPicture& p);
  void SetPicDown(const TPicture& p);
  void SetPicOver(const TPicture& p);
  void SetPicGray(const TPicture& p);
  const TPicture& Pic() const { return pic_; }
  const TPicture& PicDown() const { return pic_down_; }
  const TPicture& PicOver() const { return pic_over_; }
  const TPicture& PicGray() const { return pic_gray_; }
  // The picture on screen, caption included.
  const TPicture& Shown() const { return shown_; }

  void SetDown(bool d);
  bool Down() const { return down_; }
  void SetStyle(TButtonStyle s);
  TButtonStyle Style() const { return style_; }
  // Copies the pictures of another button (not owned).
  void SetPicBtn(TImgBtn* b);
  TImgBtn* PicBtn() const { return pic_btn_; }
  void SetCaption(const QString& t);
  const QString& Caption() const { return caption_; }
  void SetEnabled(bool e);
  bool Enabled() const { return isEnabled(); }
  // The action link: the button follows the action's enabled state, visibility and tool tip
  // (a tool tip set on the button itself stays), and a click without an OnClick of its own
  // triggers the action. Not owned.
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }

  // Puts the face and draws the caption on it (1 pixel right and down when pressed).
  void DrawCaption(bool pressed);
  // Takes the current bounds as the saved ones and redraws the normal picture; for users that
  // moved the button.
  void Refresh();
  // Builds PicGray from the shown picture when it is a bitmap: each pixel (R + G + B) div 3.
  void MakeGrayPicture();

  bool DownOffset = false;  // moves 1 pixel right and down while pressed
  std::string Ver = "TImgBtn 2.0";
  bool Stretch = false;  // the picture fills the button; else drawn at the top-left corner

  std::function<void(TImgBtn*)> OnClick;
  std::function<void(TImgBtn*)> OnMouseEnter;  // not raised in bsCheck
  std::function<void(TImgBtn*)> OnMouseLeave;  // not raised in bsCheck

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const TPicture& StatePicture() const;
  QFont CaptionFont() const;
  // The caption centred on the button (1 pixel right and down when pressed).
  void PaintCaption(QPainter& painter, bool pressed) const;
  // shown := p; face := it; DrawCaption(pressed).
  void ShowFace(const TPicture& p, bool pressed = false);

  TPicture pic_, pic_down_, pic_over_, pic_gray_;
  TPicture shown_;  // on screen
  TPicture face_;   // the shown picture without the caption
  bool is_mouse_inside_ = false;
  bool is_pressed_ = false;
  bool down_ = false;
  QRect saved_bounds_;
  TButtonStyle style_ = TButtonStyle::bsBasic;
  TImgBtn* pic_btn_ = nullptr;
  QString caption_;
  QPointer<QAction> action_;
  QMetaObject::Connection action_link_;
  QString action_tip_;  // the hint last taken from the action
};

// TKvLabel: a label that can paint a colour gradient behind its text, underline itself, draw a
// shadow under the text, and act as a link-like button (hand cursor, hover colour, press offset,
// a small arrow glyph, a sticky Down state). UI thread only.
enum class TShadowPosition { spLeftTop, spLeftBottom, spRightBottom, spRightTop };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

class TKvLabel : public QWidget {
 public:
  explicit TKvLabel(QWidget* parent = nullptr);

  void SetCaption(const QString& text);
  const QString& Caption() const { return caption_; }
  void SetAlignment(Qt::Alignment a);  // Qt::AlignLeft, AlignRight or AlignHCenter
  void SetLayout(TTextLayout l);
  void SetFontColor(TColor c);
  TColor FontColor() const { return font_color_; }

  void SetGradient(bool on);
  bool Gradient() const { return gradient_; }
  void SetGradientColor(TColor c);
  TColor GradientColor() const { return gradient_color_; }
  void SetGradientRtoL(bool on);
  void SetLine(bool on);
  void SetLineStyle(Qt::PenStyle s);
  void SetLineColor(TColor c);
  void SetLineWidth(int w);  // below 1 becomes 1
  int LineWidth() const { return line_width_; }
  void SetShadow(bool on);
  void SetShadowColor(TColor c);
  void SetShadowSize(int s);  // below 1 becomes 1
  int ShadowSize() const { return shadow_size_; }
  void SetShadowPos(TShadowPosition p);
  void SetButtonMode(bool on);
  bool ButtonMode() const { return button_mode_; }
  void SetButtonOffset(bool on) { button_offset_ = on; }
  void SetShowArrowButton(bool on);
  bool ShowArrowButton() const { return show_arrow_; }
  // Only after Loaded(): a value given while the form is being built is ignored.
  void SetDown(bool d);
  bool Down() const { return down_; }
  // The owner calls it once the form is built: saves the bounds and the font colour.
  void Loaded();

  // The action link: the label shows the action's text, follows its enabled and visible states
  // and triggers it on a click (after OnClick). Not owned.
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }

  std::function<void(TKvLabel*)> OnClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  template <typename T>
  void Store(T& field, const T& value) {
    if (field == value) return;
    field = value;
    update();
  }
  QPoint TextOrigin(const QFontMetrics& fm) const;

  QString caption_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  TTextLayout layout_ = TTextLayout::tlCenter;
  TColor font_color_ = clBlack;
  QImage arrow_;  // null when the skin has none
  bool show_arrow_ = false;
  bool gradient_ = false;
  TColor gradient_color_ = 0xFF0000;  // clBlue
  bool gradient_rtol_ = false;
  bool line_ = false;
  Qt::PenStyle line_style_ = Qt::SolidLine;
  TColor line_color_ = clBlack;
  int line_width_ = 1;
  bool shadow_ = false;
  TColor shadow_color_ = clWhite;
  int shadow_size_ = 1;
  TShadowPosition shadow_pos_ = TShadowPosition::spLeftTop;
  bool button_mode_ = false;
  bool button_offset_ = false;
  QRect saved_bounds_;
  TColor saved_font_color_ = clBlack;
  bool is_pressed_ = false;
  bool is_mouse_left_ = false;
  bool down_ = false;
  bool is_loaded_ = false;
  QPointer<QAction> action_;
  QMetaObject::Connection action_link_;
};

}  // namespace corvel
