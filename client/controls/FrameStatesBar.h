#pragma once
// TfrmCamBar: the camera bar at the top of every preview cell: the camera name on the left and
// up to five toggle picture buttons on the right (status marks whose clicks reach the cell).
// UI thread only.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/controls/KvStdCtrls.h"

namespace corvel {

// A bar button click: Sender is the button (or the name label, AIndex -1); Clicked set true by
// the handler makes the button's Down flip.
using TOnButtonClick = std::function<void(QObject* Sender, int AIndex, bool& Clicked)>;

// A label that reports clicks.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfrmCamBar : public QWidget {
 public:
  static constexpr int kButtonCount = 5;
  static constexpr int kButtonSize = 16;

  explicit TfrmCamBar(QWidget* parent = nullptr);
  ~TfrmCamBar() override;

  // The j-th visible button counted from the right; j outside 0..4 reads as 0.
  TImgBtn* GetButton(int j) const;
  // Button k by its number (0..4), visible or not.
  TImgBtn* Button(int k) const { return buttons_[static_cast<size_t>(k)]; }
  void SetButtonMask(uint16_t mask);
  uint16_t ButtonMask() const { return mask_; }
  int VisibleCount() const { return visible_count_; }
  void LayoutButtons();
  // Cell 0's bar loads the pictures; every other bar shares them (nullptr clears them).
  void LoadPictures();
  void SharePictures(TfrmCamBar* other);
  // Whether the name label shows its hint (the full name) because the name does not fit.
  bool NameHintShown() const { return is_hint_shown_; }

  TClickLabel* EditCamera = nullptr;
  QPushButton* SpAudio = nullptr;  // hidden; its font colour carries the cell's audio mark
  TClickLabel* imgback = nullptr;  // hidden

  TOnButtonClick OnButtonClick;  // bound by the owning cell

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Pictures = std::array<TPicture, 2 * kButtonCount>;  // 2k normal, 2k + 1 pressed
  void SetupButtons();
  void FrameResize();
  void ButtonClick(TImgBtn* button);
  void EditCameraClick();
  void imgbackClick();

  std::array<TImgBtn*, kButtonCount> buttons_{};
  uint16_t mask_ = 0;
  int visible_count_ = 0;
  std::array<uint8_t, kButtonCount> positions_{0, 1, 2, 3, 4};
  std::shared_ptr<const Pictures> pictures_;
  bool is_hint_shown_ = false;
};

}  // namespace corvel
