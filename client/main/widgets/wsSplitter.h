#pragma once
// The split-layout picker of the main window's top bar: a drop-down with one icon per layout of
// the preview frame (1 to 64 cells, 18 of them) and three buttons, last page, next page and full
// screen. Each choice raises OnSelect and closes the drop-down. Made once by the main window and
// kept until shut-down. GUI thread only.

#include <QListWidget>
#include <functional>

#include "client/admin/widgets/DropDownForm.h"

namespace corvel {

class TImgBtn;

class TfrmSplitter : public TDropDownForm {
 public:
  explicit TfrmSplitter(QWidget* Owner);

  void FormCreate();
  void lvSplitterClick(QListWidgetItem* Item);
  // A button's choice: its Tag (1 last, 2 next, 3 full screen) with value 1.
  void OnScreenAction(int Tag);
  void btnCloseClick();
  // Remembers the layout and selects its item (none when no item has that number).
  void SetCurrent(int Cells);
  int Current() const { return current_; }

  // Kind 0 with the chosen number of cells, or kind = a button's Tag with value 1.
  std::function<void(QObject* Sender, int Kind, int Value)> OnSelect;

  QListWidget* lvSplitter = nullptr;
  TImgBtn* btnLast = nullptr;
  TImgBtn* btnNext = nullptr;
  TImgBtn* btnFullScreen = nullptr;
  TImgBtn* btnClose = nullptr;

 private:
  int current_ = 0;
};

}  // namespace corvel
