#include "make_skin_main.h"

#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

const QColor kDeep(18, 52, 96);
const QColor kBlue(43, 132, 198);
const QColor kPale(214, 232, 248);

bool Write(const QImage& image, const QString& path, const char* format = nullptr, int quality = -1) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!image.save(path, format, quality)) {
    std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A stylised camera: body, hood and the lens ring, in a box of width w at (x, y).
void Camera(QPainter& p, qreal x, qreal y, qreal w, const QColor& stroke) {
  const qreal k = w / 100.0;
  p.setPen(QPen(stroke, 5 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(x, y + 10 * k, 64 * k, 36 * k), 7 * k, 7 * k);
  QPainterPath hood;
  hood.moveTo(x + 64 * k, y + 20 * k);
  hood.lineTo(x + 88 * k, y + 8 * k);
  hood.lineTo(x + 88 * k, y + 48 * k);
  hood.lineTo(x + 64 * k, y + 36 * k);
  p.drawPath(hood);
  p.drawLine(QPointF(x + 22 * k, y + 46 * k), QPointF(x + 22 * k, y + 66 * k));
  p.drawLine(QPointF(x + 6 * k, y + 66 * k), QPointF(x + 38 * k, y + 66 * k));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(226, 48, 48));
  p.drawEllipse(QPointF(x + 14 * k, y + 20 * k), 3.5 * k, 3.5 * k);
}

// The dialog's background: a deep blue panel on the left with the camera, the light form area
// on the right where the fields lie (x 337..560).
QImage LoginBack() {
  QImage image(598, 380, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 380);
  sky.setColorAt(0, QColor(30, 86, 150));
  sky.setColorAt(1, kDeep);
  p.fillRect(image.rect(), sky);
  QRadialGradient glow(QPointF(150, 190), 220);
  glow.setColorAt(0, QColor(70, 150, 220, 150));
  glow.setColorAt(1, QColor(70, 150, 220, 0));
  p.fillRect(QRect(0, 0, 320, 380), glow);
  Camera(p, 80, 130, 150, kPale);
  // The form area.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 36));
  p.drawRoundedRect(QRectF(320, 50, 258, 306), 10, 10);
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  for (int i = 0; i < 6; ++i) p.drawLine(QPointF(20 + i * 46, 350), QPointF(60 + i * 46, 310));
  return image;
}

QImage Splash(const QString& title, const QString& subtitle) {
  QImage image(480, 270, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 480, 270);
  g.setColorAt(0, QColor(24, 70, 128));
  g.setColorAt(1, QColor(8, 24, 48));
  p.fillRect(image.rect(), g);
  p.setPen(QPen(kBlue, 2));
  p.drawRect(QRectF(1, 1, 478, 268));
  Camera(p, 40, 80, 120, kPale);
  QFont f;
  f.setPixelSize(34);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(190, 90, 280, 44), Qt::AlignLeft | Qt::AlignVCenter, title);
  f.setPixelSize(15);
  f.setBold(false);
  p.setFont(f);
  p.setPen(kPale);
  p.drawText(QRectF(190, 140, 280, 24), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
  // A progress line along the bottom.
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(40, 232, 400, 6), 3, 3);
  return image;
}

}  // namespace

bool DrawLoginAndSplash(const QDir& ProgramFolder) {
  bool ok = Write(LoginBack(), ProgramFolder.filePath("LoginBack.png"));
  ok &= Write(Splash("Corvel", QString::fromUtf8("网络视频监控系统")), ProgramFolder.filePath("QVT.jpg"), "JPG", 90);
  ok &=
      Write(Splash("Corvel", QString::fromUtf8("網絡視頻監控系統")), ProgramFolder.filePath("QVT_cht.jpg"), "JPG", 90);
  ok &= Write(Splash("Corvel", "Network video surveillance"), ProgramFolder.filePath("QVT_en.jpg"), "JPG", 90);
  return ok;
}
