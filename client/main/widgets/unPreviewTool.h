#pragma once
// TfrmPreviewTool (unit unPreviewTool): the live view's tool panel in the left bar, three pages
// chosen by three buttons: "PTZ" (the PTZ panel), "Color" (the picture colour bars) and "Preset"
// (the PTZ panel's preset list and cruise controls). It ties the PTZ panel to the camera of the
// current preview cell: the rights of the logged-in user (group 3, item 4 PTZ control, item 5
// preset names), the PTZ commands, the preset names of data/PTZ.xml and the cruise tracks.
//
// Threads: the panel lives on the user-interface thread; every device call (PTZ, presets,
// cruise) goes to one worker in order (TDeviceCalls), holding the session it uses.

#include <QFrame>
#include <functional>
#include <memory>
#include <string>

class QPushButton;
class QStackedWidget;
class TNetDVRBase;
class TNetDVRDataBase;

namespace corvel {

class TfrmPTZPanel;
class TfrmSetColor;
namespace mainwnd {
class TDeviceCalls;
}

class TfrmPreviewTool : public QFrame {
 public:
  // What the tool needs of the main window.
  struct THost {
    std::function<TNetDVRDataBase*()> CurrentReader;  // the current cell's reader, or null
    std::function<bool(int Group, int Item)> HasRight;
    std::function<std::shared_ptr<TNetDVRBase>(const std::string& Host, int Port)> FindSession;
    std::function<void(const std::string& Text)> Notice;  // none: ShowNotice
  };
  TfrmPreviewTool(QWidget* Parent, THost Host);
  ~TfrmPreviewTool() override;

  void LoadPresetNames();
  void HandlePTZCommand(QObject* Panel, int Code, int Value, int Stop);
  bool StorePresetName(QObject* Panel, int Code, const std::string& Name, int Index);
  bool CruiseCommand(QObject* Panel, int Track, int Action);
  bool IsColorPage() const;
  void OnToolBarClick(int Tag);

  std::function<void(QObject* Sender)> OnPageChange;
  std::function<void(QObject* Sender)> OnColorPage;
  // The cruise set-up dialog, run modally for the camera (host text, channel from 0).
  std::function<void(const std::string& Host, int Channel)> OpenCruiseDialog;

  TfrmPTZPanel* PTZ() const { return ptz_; }
  TfrmSetColor* Color() const { return color_; }
  QStackedWidget* Pages() const { return pgc1_; }
  mainwnd::TDeviceCalls& DeviceCalls() { return *calls_; }
  QPushButton* btnPTZ = nullptr;
  QPushButton* btnColor = nullptr;
  QPushButton* btnPrePoint = nullptr;

 private:
  void Notice(const std::string& Text);
  THost host_;
  TfrmPTZPanel* ptz_ = nullptr;
  TfrmSetColor* color_ = nullptr;
  QStackedWidget* pgc1_ = nullptr;
  std::unique_ptr<mainwnd::TDeviceCalls> calls_;
};

}  // namespace corvel
