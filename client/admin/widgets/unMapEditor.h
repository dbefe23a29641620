#pragma once
// TfrmMapEditor: the window of the client's one e-map (map index 0, data/Map of the data home:
// map.dat and MapInfo.ini). It serves twice:
// - as the settings hub's "Map Manager" page, where the operator sets the background, drags
//   cameras from the camera tree onto the map, moves and deletes them and renames the map;
// - as the main window's e-map viewer (SetViewOnly), where ShowCameraAlarm makes a linked
//   camera blink until "Clear Alarm", a reload, or a save in the editor.
// After the editor saves, and when it closes, it posts WM_EMAP_CHANGED to MainHandle (the main
// window), which passes it on to the viewer; the viewer's handler reloads map.dat (its alarms are
// then gone).
//
// The map starts in view mode; "Editor Mode" switches editing on (and reloads the map). Placing a
// camera: only a camera node of the tree (its parent carries a device) is taken, and a camera
// that already has a link on this map (TMapData::IsDuplicate) is refused without a message; else
// its link is written to MapInfo.ini and the map saved.
//
// Pictures in data/Map: at creation every *.jpg and *.bmp other than the background is deleted,
// but only after map.dat was read and the background it names exists: a start without map.dat,
// with a damaged one or with a missing background deletes nothing.
//
// Blinking: the map object's blink thread posts WM_MAP_BLINK to this window; its handler passes
// the phase on while the window is visible and not closing.
//
// GUI thread only. The device manager, the popup video's managers and MainHandle are the
// creator's and outlive the window.

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/admin/MapData.h"
#include "client/admin/MapMessages.h"
#include "client/admin/widgets/EMapObj.h"
#include "client/admin/widgets/wsPopupVideo.h"
#include "compat/types.h"

class QAction;
class QLabel;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
namespace corvel {
class TDeviceManager;
class TImgBtn;
class TRole;
}  // namespace corvel

// The link store of the client, over the map folder: made by the first editor and kept for the
// life of the client (made again only when the data home changes, as between test cases).
TMapData& GlobalMapData();

class TfrmMapEditor : public QWidget {
 public:
  // The pop-up video of a double-clicked camera reads through Services.
  explicit TfrmMapEditor(QWidget* Parent = nullptr, corvel::TDeviceManager* Devices = nullptr,
                         const corvel::TRole* Role = nullptr, TPopupVideoServices Services = {});
  ~TfrmMapEditor() override;

  // A viewer for the main window: a borderless window in view mode (SetViewOnly) whose close and
  // save messages go to MainWindow; a window of Owner's when given (kept above it by the window
  // manager). Owned by the caller.
  static std::unique_ptr<TfrmMapEditor> CreateViewer(corvel::TDeviceManager* Devices, HWND MainWindow,
                                                     TPopupVideoServices Services = {}, QWidget* Owner = nullptr);

  // The window's handlers.
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  void SetViewOnly();
  // Makes the node linked to the camera blink; false when no link of the host, camera link kind
  // and channel exists (the port is not compared). True with no node blinking when the link's
  // node was not placed (it lay outside the background).
  bool ShowCameraAlarm(const std::string& Host, int Port, int Channel);

  void actMapFileExecute();
  void actSaveMapExecute();
  void actRefreshExecute();
  void actChangeMapNameExecute();
  void actEditorModeExecute();
  void actHideTreeExecute();
  void actClearAlarmExecute();

  // A left press on the camera tree: outside edit mode the timed prompt "Please operate in edit
  // mode"; true when a drag may start.
  bool tvCameraMouseDown();
  // The tree node Node dropped on the map at At (map page coordinates): true when placed.
  bool MapDragDrop(QTreeWidgetItem* Node, QPoint At);
  // A node dragged onto At (map page coordinates): centred there; false outside edit mode, in
  // alarm, or for an unknown node.
  bool MapNodeDrop(int NodeId, QPoint At);
  // The node menu's "Properties" and the double-click, as the map object raises them.
  void MapNodeProperty(int MapIndex, int NodeId);
  void MapNodeDblClick(int NodeType, int NodeId);
  void MapNodeDeleted(int MapIndex, int NodeId);
  void RefreshNodeLabels();

  // Handles WM_EMAP_CHANGED and WM_MAP_BLINK.
  LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L);
  HWND Handle() const { return handle_; }
  // The viewer's edges (its outer 3 pixels) that a press at At resizes; none in the editor.
  Qt::Edges ResizeEdges(QPoint At) const;

  // The map folder and its map.dat.
  std::string MapFolderName() const { return folder_; }
  std::string MapFileName() const;

  TEMapObj* Map = nullptr;
  corvel::TDeviceManager* DeviceManager = nullptr;
  const corvel::TRole* Role = nullptr;  // the logged-in user's (null: restricted, no map right)
  HWND MainHandle = nullptr;            // where WM_EMAP_CHANGED goes
  bool Modified = false;
  bool Closing = false;
  bool ViewOnly = false;

  // "Set Map File"'s picture dialog: the chosen file, or empty. A test puts its own answer here.
  std::function<std::string()> AskPictureFile;
  // "Set Map Name"'s input box: false when cancelled. A test puts its own answer here.
  std::function<bool(std::string& Name)> AskMapName;
  // The text of the last prompt shown (tests).
  std::string LastPrompt;

  QToolBar* tbMap = nullptr;
  QAction* actMapFile = nullptr;
  QAction* actSaveMap = nullptr;
  QAction* actRefresh = nullptr;
  QAction* actChangeMapName = nullptr;
  QAction* actEditorMode = nullptr;  // btnModify
  QAction* actHideTree = nullptr;    // btnHideTree
  QAction* actClearAlarm = nullptr;
  QAction* actNewMap = nullptr;
  QAction* actDelMap = nullptr;
  QAction* sepEdit = nullptr;  // the separator after the editing actions
  QTreeWidget* tvCamera = nullptr;
  QTabWidget* pgcMap = nullptr;
  QWidget* tsMap = nullptr;
  QWidget* pnTitle = nullptr;
  QLabel* imgTitle = nullptr;
  QLabel* lbTitle = nullptr;
  corvel::TImgBtn* btnClose = nullptr;
  corvel::TImgBtn* btnMax = nullptr;
  TfrmPopupVideo* PopupVideo = nullptr;  // made on first use

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Prompt(const std::string& Text, int Seconds);
  bool LoadMap();
  void DeleteStalePictures(bool Loaded);
  void ApplyRoleRule();
  void Layout();
  void ToggleMaximise();
  void WatchNodes();
  bool NodeDragEvent(QWidget* Control, QEvent* Event);
  bool InEditMode() const;

  std::string folder_;
  HWND handle_ = nullptr;
  TPopupVideoServices services_;
  QPoint drag_start_;
  bool tree_pressed_ = false;
  bool node_pressed_ = false;
  QPoint pan_start_;
  bool panning_ = false;
};
