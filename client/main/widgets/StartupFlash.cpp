/*
 * Puts one picture into a frameless window and keeps it on screen for a set time while events go
 * on being handled; LoadSplash has to come before ShowSplash, since it fixes the window at the
 * picture's size and ShowSplash centres by that size.
 */
#include "client/main/widgets/StartupFlash.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "client/core/widgets/ExecThread.h"
#include "client/main/widgets/FlashImage.h"

namespace corvel {

TfrmStartupFlash::TfrmStartupFlash() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("frmStartupFlash");
  setWindowTitle("frmStartupFlash");
  resize(355, 210);
  image_ = new TFlashImage(this);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(image_);
  image_->show();
}

TfrmStartupFlash::~TfrmStartupFlash() = default;

void TfrmStartupFlash::LoadSplash(const std::string& FileName) {
  file_name_ = FileName;
  image_->SetFileName(FileName);
  image_->LoadFile();
  QCoreApplication::processEvents();
  setFixedSize(image_->PictureWidth(), image_->PictureHeight());
}

void TfrmStartupFlash::ShowSplash(uint32_t WaitMs) {
  QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (s != nullptr) {
    const QRect g = s->geometry();
    move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
  }
  show();
  WaitWithMessages(WaitMs * 2 / 3);
  image_->repaint();
  // Taking the rest by subtraction keeps the total exact when the division rounds: 100 ms gives 66
  // and then 34.
  WaitWithMessages(WaitMs - WaitMs * 2 / 3);
}

}  // namespace corvel
