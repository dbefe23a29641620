#pragma once
// TfrmStartupFlash (unit StartupFlash): the start-up splash. A borderless window that shows one
// picture (TFlashImage filling it) in the picture's own size, centred on its screen, for at
// least three seconds while the main window goes on being built; not modal, not kept on top.
// GUI thread only.

#include <QWidget>
#include <string>

namespace corvel {

class TFlashImage;

class TfrmStartupFlash : public QWidget {
 public:
  TfrmStartupFlash();  // FormCreate
  ~TfrmStartupFlash() override;

  // Gives the file to the panel, loads it, handles the pending events once and takes the
  // picture's size (a picture that does not load leaves the window without size).
  void LoadSplash(const std::string& FileName);
  // Centres and shows the window, then waits 2000 ms, repaints the panel and waits 1000 ms,
  // handling events meanwhile. WaitMs (for tests): the two waits' total, split 2:1.
  void ShowSplash(uint32_t WaitMs = 3000);
  const std::string& FileName() const { return file_name_; }
  TFlashImage* Panel() const { return image_; }

 private:
  std::string file_name_;
  TFlashImage* image_ = nullptr;
};

}  // namespace corvel
