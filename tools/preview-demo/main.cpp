// preview-demo: a 64-cell preview frame with a moving test pattern presented into eight cells by
// a player thread at 25 pictures a second. Choose layouts with the buttons, go back and forward
// through the layout history, double-click for the big cell or full-cell view, drag a cell onto
// another to swap them, hold the mouse over the current cell's edges for the PTZ pens, and
// press "Part zoom" to drag a rubber band. Events are shown in the status line.
//   preview-demo [--screenshot <file>]

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <thread>

#include "client/controls/PreviewFrame.h"

namespace {

using corvel::TChannel;
using corvel::TPreviewFrame;

// Colour bars with a moving white block and the cell number.
compat::VideoPicturePtr Pattern(int cell, int tick) {
  auto picture = compat::MakePicture(352, 288);
  QImage view(const_cast<uint8_t*>(picture->data[0]), 352, 288, picture->stride[0], QImage::Format_RGB32);
  QPainter p(&view);
  const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
  for (int i = 0; i < 7; ++i) p.fillRect(QRect(i * 352 / 7, 0, 352 / 7 + 1, 200), bars[i]);
  p.fillRect(QRect(0, 200, 352, 88), QColor(20, 24, 30));
  p.fillRect(QRect((tick * 6) % 352, 200, 24, 88), Qt::white);
  QFont f = p.font();
  f.setPixelSize(36);
  p.setFont(f);
  p.setPen(QColor(236, 240, 244));
  p.drawText(QRect(0, 200, 352, 88), Qt::AlignCenter, QString("CH %1").arg(cell + 1));
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);
  auto* buttons = new QHBoxLayout;
  auto* host = new QWidget;
  host->setMinimumSize(960, 540);
  auto* frame = new TPreviewFrame(host);
  frame->SetChannelCount(64);
  frame->SetPicFile(corvel::SkinDir() + "/idle.png");
  frame->CanMoveWnd = true;
  column->addLayout(buttons);
  column->addWidget(host, 1);
  window.setCentralWidget(central);
  window.resize(1280, 800);

  struct Resizer : QObject {
    TPreviewFrame* frame;
    explicit Resizer(TPreviewFrame* f) : frame(f) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) frame->setGeometry(static_cast<QWidget*>(o)->rect());
      return false;
    }
  } resizer(frame);
  host->installEventFilter(&resizer);

  for (int i = 0; i < 64; ++i) {
    TChannel* cell = frame->GetChannel(i);
    cell->SetCameraColor(corvel::clWhite);
    cell->SetButtonVisibled(3);
    cell->SetBarVisible(true);
  }
  const int live[] = {0, 1, 5, 9, 14, 20, 33, 63};
  std::vector<compat::VideoSurfacePtr> surfaces;
  for (int i : live) {
    frame->GetChannel(i)->SetPreviewing(true);
    surfaces.push_back(compat::GetSurface(frame->GetChannel(i)->GetVideoHandle()));
  }

  auto* history_back = new QPushButton("<");
  auto* history_forward = new QPushButton(">");
  buttons->addWidget(history_back);
  buttons->addWidget(history_forward);
  for (int n : {1, 4, 6, 8, 9, 10, 13, 16, 17, 22, 25, 28, 33, 36, 43, 49, 64}) {
    auto* b = new QPushButton(QString::number(n));
    b->setMaximumWidth(44);
    QObject::connect(b, &QPushButton::clicked, [frame, n] { frame->SetSplitter(n); });
    buttons->addWidget(b);
  }
  auto* part_zoom = new QCheckBox("Part zoom");
  auto* ptz = new QCheckBox("PTZ pens");
  auto* top_bars = new QCheckBox("Top bars");
  buttons->addWidget(part_zoom);
  buttons->addWidget(ptz);
  buttons->addWidget(top_bars);
  buttons->addStretch();
  QObject::connect(history_back, &QPushButton::clicked, [frame] { frame->History().Back(); });
  QObject::connect(history_forward, &QPushButton::clicked, [frame] { frame->History().Forward(); });
  QObject::connect(part_zoom, &QCheckBox::toggled, [frame](bool on) {
    if (frame->CurrChannel()) frame->CurrChannel()->SetPartZoomMode(on);
  });
  QObject::connect(top_bars, &QCheckBox::toggled, [frame](bool on) { frame->SetTopBarVisibled(on); });
  QStatusBar* status = window.statusBar();
  frame->OnMouseDown = [&](QObject* s, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    auto* cell = static_cast<TChannel*>(s);
    for (int i = 0; i < frame->ChannelCount(); ++i) frame->GetChannel(i)->PTZNotify = false;
    cell->PTZNotify = ptz->isChecked();
    status->showMessage(QString("cell %1 at position %2 selected").arg(cell->id() + 1).arg(cell->Tag));
  };
  frame->OnZoom = [&](QObject* s, bool on) {
    status->showMessage(QString("cell %1: %2").arg(static_cast<TChannel*>(s)->id() + 1).arg(on ? "full view" : "back"));
  };
  frame->OnPTZCommand = [&](QObject*, corvel::TPenPosition pen, bool stop) {
    status->showMessage(QString("PTZ pen %1 %2").arg(static_cast<int>(pen)).arg(stop ? "released" : "pressed"));
  };
  frame->OnPartZoom = [&](QObject*, const RECT* r, bool on) {
    status->showMessage(on && r
                            ? QString("part zoom %1,%2 - %3,%4").arg(r->left).arg(r->top).arg(r->right).arg(r->bottom)
                            : QString("part zoom off"));
  };

  // The player thread: eight cells at 25 pictures a second.
  std::atomic<bool> is_stopping{false};
  std::thread player([&] {
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; !is_stopping; ++tick) {
      for (size_t i = 0; i < surfaces.size(); ++i) surfaces[i]->Present(Pattern(live[i], tick));
      next += std::chrono::milliseconds(40);
      std::this_thread::sleep_until(next);
    }
  });

  window.show();
  frame->SetSplitter(16);
  // --screenshot <file>: saves the window after a second and ends (a smoke run without a person).
  const QStringList args = app.arguments();
  const auto shot = args.indexOf("--screenshot");
  if (shot >= 0 && shot + 1 < args.size()) {
    QTimer::singleShot(1000, &window, [&window, file = args[shot + 1]] {
      window.grab().save(file);
      QApplication::quit();
    });
  }
  const int rc = app.exec();
  is_stopping = true;
  player.join();
  return rc;
}
