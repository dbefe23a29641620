/*
 * Locates and loads the default skin's pictures and turns their key colour into transparency.
 */
#include "client/controls/ControlTypes.h"

#include <QDir>

#include "compat/paths.h"

namespace corvel {

QString SkinDir() {
  return QString::fromStdString((compat::ProgramDir() / "skin").string());
}

void ClearKeyColour(QImage& image) {
  if (image.isNull()) return;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QImage out = argb;
  bool keyed = false;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // The mask ignores alpha, so fuchsia of whatever opacity matches; the 0 written below is
      // fully transparent black.
      if ((line[x] & 0x00FFFFFF) != 0x00FF00FF) continue;
      line[x] = 0;
      keyed = true;
    }
  }
  if (keyed) image = out;
}

QImage LoadSkinImage(const QString& relative) {
  return QImage(QDir(SkinDir()).filePath(relative));
}

}  // namespace corvel
