#pragma once
// TKvImgProgressBar: a progress bar drawn from two bitmaps, a back image tiled across the whole
// bar and a front image tiled across the filled part, with a text such as "$p%" drawn in one
// colour over the filled part and another over the empty part. It can run a marquee block,
// animate the front texture, scroll its text, act as a simple track bar and draw one of several
// borders. Paints through an off-screen buffer. UI thread only (its timers too).

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "client/controls/ControlTypes.h"

namespace corvel {

enum class TTextEllipsis { etlNone, etlEndEllipsis, etlPathEllipsis };
enum class TAnimateDirection { edForward, edReverse };
enum class TAnimateFx { efxNone, efx1, efx2, efx3, efx4, efx5 };
enum class TProgressBorders { ebNone, ebRound, ebSingle, ebSunken, ebDeepSunken, ebRaised, ebFatRaised };

class TKvImgProgressBar : public QWidget {
 public:
  explicit TKvImgProgressBar(QWidget* parent = nullptr);

  void SetImageFront(const QImage& image);
  void SetImageBack(const QImage& image);
  const QImage& ImageFront() const { return image_front_; }
  const QImage& ImageBack() const { return image_back_; }

  void SetPosition(int v);  // clamped into [Min, Max]; no OnChange
  void SetMin(int v);
  void SetMax(int v);
  int Position() const { return position_; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Step = 10;  // stored only
  double PercentAt() const;
  // Pixels of the filled part for the current value and width.
  int FilledWidth() const;

  void SetTrackBarMode(bool on) { track_bar_mode_ = on; }
  void SetShowText(bool on);
  void SetText(const QString& text);
  const QString& Text() const { return text_; }
  // The text as drawn: "$p" replaced, shortened by TextEllipse.
  QString LaidOutText();
  int TextLeft() const { return text_left_; }
  void SetAlignText(Qt::Alignment a);
  void SetTextY(int y);
  void SetTextForeColor(TColor c);
  void SetTextBackColor(TColor c);  // clNone: not drawn
  void SetTextEllipse(TTextEllipsis e);
  void SetScrollText(bool on);
  void SetScrollTextInterval(int ms);
  // The periods the timers run at (what the interval properties read), and whether they run.
  int ScrollTextInterval() const { return scroll_timer_.interval(); }
  int AnimationInterval() const { return animation_timer_.interval(); }
  int MarqueeInterval() const { return marquee_timer_.interval(); }
  bool IsScrollTimerActive() const { return scroll_timer_.isActive(); }
  bool IsAnimationTimerActive() const { return animation_timer_.isActive(); }
  bool IsMarqueeTimerActive() const { return marquee_timer_.isActive(); }
  void SetAnimation(bool on);
  void SetAnimationInterval(int ms);
  void SetAnimateDirection(TAnimateDirection d) { animate_direction_ = d; }
  void SetAnimateFx(TAnimateFx fx);
  void SetMarqueeMode(bool on);
  bool MarqueeMode() const { return marquee_mode_; }
  void SetMarqueeInterval(int ms);
  int MarqueePosition() const { return marquee_pos_; }
  void SetBlockWidth(int w);
  int BlockSpacing = 2;  // stored only
  void SetAutoUpdate(bool on) { auto_update_ = on; }
  void SetBorder(TProgressBorders b);
  void SetSingleBorderColor(TColor c);
  void SetInnerBorderSize(int n);

  std::function<void(TKvImgProgressBar*)> OnChange;
  std::function<void(TKvImgProgressBar*)> OnMouseEnter;
  std::function<void(TKvImgProgressBar*)> OnMouseLeave;

  static constexpr TColor clNone = 0x1FFFFFFF;
  static constexpr TColor clWindow = 0xFFFFFF;

  // One tick of each timer; the timers call them, tests may too.
  void ScrollTick();
  void AnimationTick();
  void MarqueeTick();
  void TrackTick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void LayoutText(const QFontMetrics& fm, bool force);
  QImage BuildTile(const QImage& image) const;
  void DrawText(QPainter& p, const QRect& filled, const QRect& empty);
  void DrawBorder(QPainter& p);
  void ApplyRoundRegion();
  void Repaint() { update(); }

  QImage buffer_, image_back_, image_front_, back_tile_, front_tile_;
  QTimer scroll_timer_, animation_timer_, marquee_timer_, track_timer_;
  int min_ = 0, max_ = 100, position_ = 50;
  bool track_bar_mode_ = false;
  bool show_text_ = true;
  QString text_ = "$p%";
  Qt::Alignment align_text_ = Qt::AlignHCenter;
  int text_y_ = 0;
  TColor text_fore_color_ = clWindow;
  TColor text_back_color_ = clNone;
  TTextEllipsis text_ellipse_ = TTextEllipsis::etlNone;
  bool scroll_text_ = false;
  bool animation_ = false;
  TAnimateDirection animate_direction_ = TAnimateDirection::edForward;
  TAnimateFx animate_fx_ = TAnimateFx::efxNone;
  bool marquee_mode_ = false;
  int block_width_ = 30;
  bool auto_update_ = false;
  TProgressBorders border_ = TProgressBorders::ebRound;
  TColor single_border_color_ = clBlack;
  int inner_border_size_ = 0;

  int text_left_ = 0;
  int text_width_ = 0;
  QString laid_out_source_;  // the text (with "$p" replaced) that was laid out last
  QString laid_out_text_;
  QSize creation_size_;
  int marquee_pos_ = 0;
  int animation_counter_ = 0;
  bool is_tracking_ = false;
  bool is_mouse_inside_ = false;
};

}  // namespace corvel
