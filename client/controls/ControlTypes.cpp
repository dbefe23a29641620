#include "client/controls/ControlTypes.h"

#include <QDir>

#include "compat/paths.h"

namespace corvel {

QString SkinDir() {
  return QString::fromStdString((compat::ProgramDir() / "skin").string());
}

QImage LoadSkinImage(const QString& relative) {
  return QImage(QDir(SkinDir()).filePath(relative));
}

}  // namespace corvel
