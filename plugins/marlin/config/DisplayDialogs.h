#pragma once
// The dialogs of the display page: the privacy cover dialog over a still picture of the channel,
// the channel-title dialog (the names of block 31, as the channel name page edits them) and the
// title-position dialog (its work lands with the next pages: it ends with Cancel at once).

#include <QDialog>
#include <QImage>
#include <QWidget>
#include <array>
#include <span>
#include <string>

#include "plugins/marlin/config/MarlinForm.h"

namespace marlin {

class CRemoteConfigDlg;

inline constexpr size_t kOverlayRecord = 360;
inline constexpr int kMaxCovers = 8;
inline constexpr int kPositionUnits = 8192;

// The canvas (template 177): the snapshot as background, cover areas 1634..1641 over it; the
// first four are CNewCtrl frames the user moves and sizes.
class COMPAT_EXPORT CCoverCanvasPage : public QWidget {
 public:
  explicit CCoverCanvasPage(QWidget* parent);
  void SetChannel(int channel) { channel_ = channel; }
  void SetCount(int n) { count_ = std::clamp(n, 0, kMaxCovers); }
  void SetRecord(const uint8_t* record);
  const std::array<uint8_t, kOverlayRecord>& Record() const { return record_; }
  // Takes the snapshot (the stream opened, the wait on a worker, the capture) into path.
  void TakeSnapshot(CRemoteConfigDlg* shell, int wait_ms);
  const std::string& SnapshotPath() const { return path_; }
  // Places the areas of the record on the canvas, and stores their rectangles back.
  void PlaceAreas();
  void StoreAreas();
  QWidget* Area(int k) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int channel_ = 0, count_ = 0;
  std::array<uint8_t, kOverlayRecord> record_{};
  std::string path_;
  QImage picture_;
};

// The cover dialog (template 176).
class COMPAT_EXPORT CCoverSettingDlg : public QDialog {
 public:
  explicit CCoverSettingDlg(CRemoteConfigDlg* shell, QWidget* parent = nullptr);
  CCoverCanvasPage* Canvas() const { return canvas_; }
  // The wait between opening the stream and the capture (5000 ms).
  void SetSnapshotWait(int ms) { wait_ms_ = ms; }
  int exec() override;
  void done(int result) override;

 private:
  CRemoteConfigDlg* shell_;
  CCoverCanvasPage* canvas_ = nullptr;
  int wait_ms_ = 5000;
};

// The channel-title dialog (template 174): one edit a video channel, saved as block 31 (and the
// title matrix on a device of one camera).
class COMPAT_EXPORT CChannelTitleDlg : public QDialog {
 public:
  // names: the 4096 bytes of block 31 the display page holds; reload runs the page's load again.
  CChannelTitleDlg(CRemoteConfigDlg* shell, Block* names, int count, std::function<void()> reload,
                   QWidget* parent = nullptr);

 private:
  CRemoteConfigDlg* shell_;
  Block* names_;
  int count_;
};

class CNewCtrl;

// The two texts of a channel (title and date-time stamp) placed by dragging inside a rectangle
// that stands for the picture (template 175). It copies the display record (360 bytes) when it
// is made and writes the two 28-byte text blocks (224, 252) back into it when it closes, however
// it closes. Positions are 1/8192 of the picture's width and height.
class COMPAT_EXPORT CTitlePositionDlg : public QDialog {
 public:
  static constexpr uint32_t kTitle = 224, kStamp = 252, kWidget = 28, kTitleText = 280;
  CTitlePositionDlg(std::span<uint8_t> record, QWidget* parent = nullptr);
  QRect Inner() const { return inner_; }
  CNewCtrl* TitleLabel() const;
  CNewCtrl* StampLabel() const;
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Place(CNewCtrl* label, uint32_t widget, const QString& text, int char_width);
  void Read(CNewCtrl* label, uint32_t widget);
  std::span<uint8_t> target_;
  Block copy_;
  QRect inner_;
  bool placed_ = false;
};

// The name rows of the channel name page and the title dialog: "CAM1".. labels with 8-character
// edits named "name.K", three to a row; and the save of block 31 (block 93 on one camera).
void LayoutNameRows(QWidget* page, int count, const Block& names);
void CollectNameRows(QWidget* page, Block& names);
void DeleteNameRows(QWidget* page);
void SaveNames(CRemoteConfigDlg* shell, const Block& names);

}  // namespace marlin
