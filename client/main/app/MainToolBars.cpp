// TfrmMain: the window's image lists and what the skin's icons replace in them; the tree's header
// with its two tabs (the device tree or the camera-group panel), the tree's tool bar tlbDevice
// with its search panel, the left tool area that actFlexDevice folds away, the device control
// drop-down of "Control", and the floating tool bar of the cells (pnPreviewToolBar).

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "MainForm.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/UIData.h"

namespace corvel {

namespace {

// The actions' pictures: their image number in the action list il161.
const std::pair<const char*, int> kActionImages[] = {
    {"actCameraProp", 45}, {"actCaptureImage", 21}, {"actAudioPreview", 25}, {"actCaptureFile", 43},
    {"actStartVoice", 40}, {"actCloseVideo", 39},   {"actSearchDevice", 12}, {"actExpandAll", 13},
    {"actCloseUpAll", 14}, {"actFlexDevice", 15},   {"actReboot", 16},       {"actFindDevice", 17},
};
constexpr int kActionImageCount = 46;

}  // namespace

void TfrmMain::MakeImageLists() {
  // The designed pictures, until the skin replaces them: the device tree's by image index (0
  // root, 1 layer, 4 device, 5 offline device, 6 camera), the actions' by number, the event
  // list's (0 an event, 1 information, 2 a warning).
  QStyle* s = QApplication::style();
  ilDevice_ = {s->standardIcon(QStyle::SP_ComputerIcon),
               s->standardIcon(QStyle::SP_DirIcon),
               QIcon(),
               QIcon(),
               s->standardIcon(QStyle::SP_DriveNetIcon),
               s->standardIcon(QStyle::SP_MessageBoxCritical),
               s->standardIcon(QStyle::SP_MediaPlay)};
  il161_.assign(kActionImageCount, QIcon());
  const std::pair<int, QStyle::StandardPixmap> designed[] = {
      {45, QStyle::SP_FileDialogInfoView},     {21, QStyle::SP_DialogSaveButton}, {25, QStyle::SP_MediaVolume},
      {43, QStyle::SP_DialogYesButton},        {40, QStyle::SP_MediaPlay},        {39, QStyle::SP_DialogCloseButton},
      {12, QStyle::SP_FileDialogContentsView}, {13, QStyle::SP_ArrowDown},        {14, QStyle::SP_ArrowUp},
      {15, QStyle::SP_TitleBarShadeButton},    {16, QStyle::SP_BrowserReload},    {17, QStyle::SP_DriveNetIcon},
  };
  for (const auto& [number, pixmap] : designed) il161_[static_cast<size_t>(number)] = s->standardIcon(pixmap);
  ilOverlay_ = {QIcon(), s->standardIcon(QStyle::SP_MessageBoxInformation),
                s->standardIcon(QStyle::SP_MessageBoxWarning)};
}

void TfrmMain::SetNodeImage(QTreeWidgetItem* Node, int Image) {
  Node->setData(0, kTreeImageRole, Image);
  if (Image >= 0 && Image < static_cast<int>(ilDevice_.size())) Node->setIcon(0, ilDevice_[static_cast<size_t>(Image)]);
}

void TfrmMain::ApplySkinIcons(const std::string& Folder) {
  // Entry n of a list becomes icon first + n where the skin has one that loads.
  const auto replace = [&Folder](std::vector<QIcon>& list, int first) {
    for (size_t n = 0; n < list.size(); ++n) {
      const QImage icon = SkinIcon(Folder, first + static_cast<int>(n));
      if (!icon.isNull()) list[n] = QIcon(QPixmap::fromImage(icon));
    }
  };
  replace(il161_, 0);
  replace(ilDevice_, 500);
  replace(ilOverlay_, 2000);
  if (tree_ != nullptr) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
      const int image = ImageIndexOf(*it);
      if (image >= 0) SetNodeImage(*it, image);
    }
  }
  for (const auto& [name, number] : kActionImages)
    if (QAction* a = Action(name)) a->setIcon(il161_[static_cast<size_t>(number)]);
  if (lvSystemInfo_ != nullptr) {
    for (int row = 0; row < lvSystemInfo_->topLevelItemCount(); ++row) {
      QTreeWidgetItem* line = lvSystemInfo_->topLevelItem(row);
      const int image = line->data(0, Qt::UserRole).toInt();
      if (image >= 0 && image < static_cast<int>(ilOverlay_.size()))
        line->setIcon(0, ilOverlay_[static_cast<size_t>(image)]);
    }
  }
}

}  // namespace corvel
