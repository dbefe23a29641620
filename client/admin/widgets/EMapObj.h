#pragma once
// TEMapObj: one electronic map on one tab sheet: a scrolled background picture with camera
// symbols (TEMapNode, MapNode.h) and area-link labels on it, their records (TSiteInfo,
// EMapFile.h) in file order, the node menu ("NM_0".."NM_7"), the alarm marks and the blink
// thread (MapBlink.h) that makes alarmed nodes blink.
//
// Alarms: SetNodeState with a state other than 0 marks the first node of the id and the map (the
// tab caption gets " !!!! Alarm" and the tab is shown); state 0 or ClearAlarms clears them. The
// blink thread posts WM_MAP_BLINK to the map's message window; its handler calls SetBlinkPhase,
// which hides (phase 0) or shows (phase 1) every alarmed node. Without a message window of the
// host's, the map's own window takes the message and blinks while the map is visible.
//
// Files: LoadFromFile and SaveToFile read and write map.dat (EMapFile.h). A background that does
// not load drops no node (nothing is known of where they may lie): the map keeps them, remembers
// the picture's name for the next save, and writes a trace line.
//
// Threads: the map, its records and its widgets belong to the GUI thread. The blink thread only
// posts; the destructor ends it (at once: its waits end on Terminate) before the widgets go.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/admin/EMapFile.h"
#include "client/admin/MapBlink.h"
#include "client/admin/widgets/MapNode.h"
#include "compat/types.h"

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QWidget;

// (map index, node id)
using TMapNodeIdEvent = std::function<void(int MapIndex, int NodeId)>;
// (node type, node id; for an area link 20 and SubMap - 1)
using TMapNodeDblClickEvent = std::function<void(int NodeType, int NodeId)>;
using TMapConfirmEvent = std::function<void(bool& Accept)>;
// (map id, out accept, the dropped tree node, the new node's id)
using TMapLinkCheckEvent = std::function<void(int MapId, bool& Accept, void* TreeNode, int NodeId)>;

class TEMapObj : public QObject {
 public:
  // The map page on TabSheet (a page of a QTabWidget, or any widget); Name is the map's name and
  // the tab's caption. The blink thread starts at once.
  TEMapObj(QWidget* TabSheet, const std::string& Name, QWidget* ToolBar = nullptr);
  ~TEMapObj() override;

  // A picture for map indexes 0..23; false (nothing changed) when the file does not load.
  bool SetBackground(int MapIndex, const std::string& File);
  // Frees every node, then reads the file (when it exists). A file that does not parse leaves
  // the map empty (and is kept aside, EMapFile.h).
  TMapFileResult LoadFromFile(int MapIndex, const std::string& File);
  // For map indexes 0..23: copies a background from another folder beside the file (and from
  // then on names it there), then writes the file. False when the copy or the write failed (the
  // old file stays) or the index is outside.
  bool SaveToFile(int MapIndex, const std::string& File, std::string* Error = nullptr);

  // Alarm display; true when a node of the id was found.
  bool SetNodeState(int NodeId, int State);
  void ClearAlarms();
  void SetBlinkPhase(int Phase);

  void SetTextVisible(bool On);
  bool TextVisible() const { return text_visible_; }
  void SetMapName(const std::string& Name);
  const std::string& MapName() const { return name_; }
  // Stores it; when the map has a file, writes ParentMap into it.
  void SetParentMap(int Index);
  int ParentMap() const { return parent_map_; }

  // Placing a node (from the file, or a drop of the editor's); the record as it was added.
  const TSiteInfo& PlaceNode(const TSiteInfo& Info);
  // Gives the node of the id the position, size, text, font, colours and SubMap of Info (the
  // record and its control), and marks the map modified; false when there is none.
  bool UpdateNode(int NodeId, const TSiteInfo& Info);
  // Removes the node of the id (its control freed); false when there is none.
  bool RemoveNode(int NodeId);
  void FreeNodes();
  // Selects the node of the id (the node menu acts on it); none: -1 or an id no node has.
  void SelectNode(int NodeId);
  int SelectedNodeId() const;
  // The first value from 10000 + 100 x the sheet's tag (its "Tag" property) that no node uses.
  int NewNodeId() const;

  int NodeCount() const { return static_cast<int>(sites_.size()); }
  const TSiteInfo& Node(int Position) const { return sites_[static_cast<size_t>(Position)].Info; }
  // The picture node at the position, or nullptr (an area link, or beyond the list).
  TEMapNode* NodePicture(int Position) const;
  QWidget* NodeControl(int Position) const;

  // The map's window for the blink messages: the host's (its handler calls SetBlinkPhase), or
  // nullptr for the map's own.
  void SetMessageWindow(HWND Window);
  HWND MessageWindow() const;
  // The symbols of picture nodes, by NodePic.
  void SetImages(std::vector<QImage> Images);

  QWidget* TabSheet() const { return sheet_; }
  QScrollArea* ScrollArea() const { return scroll_; }
  QLabel* Background() const { return background_; }
  QPushButton* BackButton() const { return back_button_; }
  QMenu* PopupMenu() const { return menu_; }
  // The caption the map's tab shows (also without a tab widget).
  const QString& Caption() const { return caption_; }
  const std::string& BackgroundFile() const { return background_file_; }
  bool HasBackground() const { return has_background_; }
  const TMapBlinkThread& BlinkThread() const { return *blink_; }

  int MapId = 0;
  bool Modified = false;
  bool ViewMode = false;
  bool InAlarm = false;  // the map's alarm flag
  int DefaultFontColor = 255;
  int64_t DefaultBackColor = 0;
  std::string MapFile;  // the file last loaded or saved

  // "对象属性" of any node (the host looks at its NodeType); "删除当前对象" and "删除所有对象" do
  // nothing in view mode and while the map is in alarm.
  TMapNodeIdEvent OnNodeProperty;
  TMapNodeIdEvent OnNodeAdded;    // (map id, node id)
  TMapNodeIdEvent OnNodeDeleted;  // node id -1: all
  TMapNodeDblClickEvent OnNodeDblClick;
  TMapConfirmEvent OnConfirmDeleteAll;
  TMapLinkCheckEvent OnLinkCheck;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  struct Site {
    TSiteInfo Info;
    QPointer<QWidget> Control;
  };
  void SetCaption(const QString& Caption);
  void SetMapAlarm(bool On);
  void Select(QWidget* Control);
  void MenuShowing();
  void MenuItem(int Tag);
  void Resize();
  Site* FindSite(QWidget* Control);
  QImage Picture(int Index) const;
  LRESULT OwnWindowProc(UINT Msg, WPARAM W, LPARAM L);

  QWidget* sheet_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* page_ = nullptr;  // the scrolled area's content: background and nodes
  QLabel* background_ = nullptr;
  QPushButton* back_button_ = nullptr;
  QWidget* frame_ = nullptr;  // the selection frame
  QMenu* menu_ = nullptr;
  QPointer<QWidget> selected_;
  std::vector<Site> sites_;
  std::vector<QImage> images_;
  std::string name_;
  QString caption_;
  std::string background_file_;
  bool has_background_ = false;
  int parent_map_ = -1;
  bool text_visible_ = true;
  HWND own_window_ = nullptr;
  std::unique_ptr<TMapBlinkThread> blink_;
};
