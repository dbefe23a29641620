#pragma once
// TFlashImage (unit FlashImage): the picture panel of the start-up splash. A black panel without
// bevels or caption holding one picture control, made on the first load, centred and not
// stretched; the panel is visible exactly when its file loaded. GUI thread only.

#include <QWidget>
#include <string>

class QLabel;

namespace corvel {

class TFlashImage : public QWidget {
 public:
  explicit TFlashImage(QWidget* Parent);

  void SetFileName(const std::string& FileName) { file_name_ = FileName; }
  const std::string& FileName() const { return file_name_; }
  // Loads the file into the picture control; false (and the panel hidden) when it does not load.
  bool LoadFile();
  // The size of the loaded picture (0 x 0 without one).
  int PictureWidth() const;
  int PictureHeight() const;
  QLabel* Picture() const { return picture_; }

 private:
  std::string file_name_;
  QLabel* picture_ = nullptr;
};

}  // namespace corvel
