/*
 * Builds the labels, edits and skinned buttons of small dialogs at fixed pixel positions, each
 * with an object name by which it can be found again. The parent passed in owns the returned
 * widget, so callers need not delete it. Captions are read as UTF-8 but names as Latin-1, so names
 * should stay plain ASCII.
 */
#pragma once
// The field, label and skinned button of the administration's small dialogs, named and placed.

#include <QLabel>
#include <QLineEdit>

#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/UIData.h"

inline QLabel* DialogLabel(QWidget* Parent, const char* Name, const char* Caption, int X, int Y) {
  auto* l = new QLabel(QString::fromUtf8(Caption), Parent);
  l->setObjectName(QString::fromLatin1(Name));
  l->setGeometry(X, Y, 200, 18);
  return l;
}

inline QLineEdit* DialogEdit(QWidget* Parent, const char* Name, int X, int Y, int Width) {
  auto* e = new QLineEdit(Parent);
  e->setObjectName(QString::fromLatin1(Name));
  e->setGeometry(X, Y, Width, 22);
  return e;
}

inline corvel::TImgBtn* DialogButton(QWidget* Parent, const char* Name, const char* Caption, int X, int Y) {
  auto* b = new corvel::TImgBtn(Parent);
  b->setObjectName(QString::fromLatin1(Name));
  b->SetCaption(QString::fromUtf8(Caption));
  b->setGeometry(X, Y, 68, 26);  // the skin's button face
  corvel::SkinButton(b);
  return b;
}
