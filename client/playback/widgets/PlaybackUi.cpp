/*
 * Wraps the translation, skin and date calls the playback windows make. Both picture loaders go
 * through SkinFile, which asks for the current skin folder at each call, so a picture loaded
 * before a change of skin stays as it was until its owner loads it again.
 */
#include "client/playback/widgets/PlaybackUi.h"

#include <cstdarg>
#include <filesystem>

#include "client/core/Translation.h"
#include "client/core/widgets/UIData.h"
#include "compat/debug.h"

namespace corvel::playbackui {

std::string T(const char* text) {
  return TranslateText(text);
}

QString QT(const char* text) {
  return QString::fromStdString(TranslateText(text));
}

std::string Format(const std::string& format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = compat::FormatTextV(format.c_str(), args);
  va_end(args);
  return text;
}

std::string SkinFile(const std::string& name) {
  return (std::filesystem::path(CurrentSkinFolder()) / name).string();
}

QImage SkinImage(const std::string& name) {
  QImage image;
  LoadGraphicFile(image, SkinFile(name));
  return image;
}

TPicture SkinPicture(const std::string& name) {
  TPicture picture;
  LoadPictureFile(picture, SkinFile(name));
  return picture;
}

void SkinCloseButton(TImgBtn* button) {
  button->SetPic(SkinPicture("MsgboxClose.png"));
  button->SetPicOver(SkinPicture("MsgboxClose1.png"));
  button->SetPicDown(SkinPicture("MsgboxClose2.png"));
}

// Carries whole seconds only: a fraction of a second in value does not reach the QTime.
QDateTime ToQDateTime(TDateTime value) {
  const compat::DateTimeParts p = compat::DecodeDateTime(value);
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

// Fractions of a second in time are dropped here too; v starts at 0 so that it is set before the
// encoder is tried.
TDateTime FromQt(const QDate& date, const QTime& time) {
  compat::DateTimeParts p{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), 0};
  TDateTime v = 0;
  compat::TryEncodeDateTime(p, &v);
  return v;
}

}  // namespace corvel::playbackui
