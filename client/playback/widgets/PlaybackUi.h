#pragma once
// Small helpers the playback windows share: translated texts as Qt strings, printf-style
// formats of translated texts, the current skin's pictures by name, and dates between the
// system's TDateTime and Qt's. UI thread (pictures are GUI objects).

#include <QDateTime>
#include <QImage>
#include <QString>
#include <string>

#include "client/controls/KvStdCtrls.h"
#include "compat/datetime.h"

namespace corvel::playbackui {

using compat::TDateTime;

// TranslateText.
std::string T(const char* text);
QString QT(const char* text);
inline QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
// The printf-style text of a (translated) format.
std::string Format(const std::string& format, ...);

// A file of the current skin folder, and its picture (null when missing).
std::string SkinFile(const std::string& name);
QImage SkinImage(const std::string& name);
TPicture SkinPicture(const std::string& name);
// The close button's three faces (MsgboxClose.png, MsgboxClose1.png, MsgboxClose2.png).
void SkinCloseButton(TImgBtn* button);

QDateTime ToQDateTime(TDateTime value);
TDateTime FromQt(const QDate& date, const QTime& time);
inline TDateTime FromQt(const QDateTime& dt) {
  return FromQt(dt.date(), dt.time());
}

}  // namespace corvel::playbackui
