#pragma once
// TfrmPTZPanel (unit PTZFrame): the PTZ controls of the live view: eight direction buttons round
// an auto button, iris, focus and zoom, four auxiliary switches, speed bars for pan/tilt and lens,
// the list of 255 presets (set, clear, call) and the cruise tracks (start, stop, set-up). The
// panel talks to no device: every control raises an event with a command code, and its owner
// (the preview tool) checks the rights and sends the command.
//
// Codes: 0-7 directions (left, right, up, down, left-up, left-down, right-up, right-down), 8/9
// auto on/off, 10-15 iris open/close, focus near/far, zoom in/out, 16-19 the switches, 20-22
// preset set/clear/call (value: the preset index from 0). Stop 0 on press, 1 on release.
// User-interface thread only.

#include <QFrame>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvel {

class TfrmPTZPanel : public QFrame {
 public:
  explicit TfrmPTZPanel(QWidget* Parent = nullptr);

  // Builds the panel (rows, codes, hints, speed bars from PANSpeed/LENSpeed, skin pictures).
  void Init(bool On);
  bool Initialised() const { return initialised_; }
  // The names of the rows; none or an empty list names every row "None".
  void SetPresetNames(const std::optional<std::vector<std::string>>& Names);
  void SetCamera(const std::string& Host, int Channel);
  bool IsCamera(const std::string& Host, int Channel) const { return Host == host_ && Channel == channel_; }

  std::function<void(QObject* Sender, int Code, int Value, int Stop)> OnPanelCommand;
  std::function<bool(QObject* Sender, int Code, const std::string& Name, int Index)> OnPresetName;
  std::function<void(QObject* Sender)> OnAdvancedShow;
  std::function<void(QObject* Sender)> OnPresetNamed;
  std::function<bool(QObject* Sender, int Track, int Action)> OnCruiseCommand;
  std::function<void(QObject* Sender)> OnAdvancedShown;

  // The handlers, as the controls call them.
  void OnPTZCmdStart(int Code);
  void OnPTZCmdStop(int Code);
  void OnLenCmdStart(int Code);
  void OnLenCmdStop(int Code);
  void btnPTZAutoClick();
  void OnRelay(int Index);
  void btnSpeedClick();
  void tbSpeedChange();
  void btnAdvClick();
  void OnPreset(int Action);  // 0 set, 1 clear, 2 call
  void lvPointClick(QTreeWidgetItem* Item);
  void lvPointDblClick();
  void sePointChange(int Value);
  void lbCloseClick();
  void OnCruiseClick(int Action);  // 0 start, 1 stop, 2 set-up
  void FrameResize();

  // Controls (object names as designed).
  QFrame* pnPTZ = nullptr;               // the pad
  std::vector<QPushButton*> Directions;  // by code 0..7
  QPushButton* btnPTZAuto = nullptr;
  std::vector<QPushButton*> Lens;    // codes 10..15
  std::vector<QPushButton*> Relays;  // codes 16..19
  QPushButton* btnSpeed = nullptr;
  QPushButton* btnAdv = nullptr;
  QFrame* pnSpeed = nullptr;
  QSlider* tbSpeed = nullptr;
  QSlider* tbLens = nullptr;
  QFrame* pnAdv = nullptr;
  QTreeWidget* lvPoint = nullptr;
  QLineEdit* edPreset = nullptr;
  QSpinBox* sePoint = nullptr;
  QSpinBox* seCruise = nullptr;
  QLabel* lb1 = nullptr;
  QPushButton* lbClose = nullptr;
  bool AdvancedVisible() const { return adv_visible_; }

 public:
  // The pad's own size: the frame places the pad itself, so it has no layout to ask.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void Raise(int Code, int Value, int Stop);
  int SelectedRow() const;
  void SelectRow(int Row);

  std::string host_;
  int channel_ = -1;
  bool initialised_ = false;
  bool adv_visible_ = false;
};

}  // namespace corvel
