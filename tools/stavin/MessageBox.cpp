/*
 * Puts a notice or a yes/no question on screen with Qt, after writing the same text to standard
 * error. Both calls print first and then ask Answer(), so an unattended run still leaves its
 * messages in the log. A box is built only when the environment gives no answer.
 */
#include "tools/stavin/MessageBox.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stavin {

namespace {

void Print(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

// An empty STAVIN_ANSWER counts as unset, so the box is still shown.
const char* Answer() {
  const char* a = std::getenv("STAVIN_ANSWER");
  return a != nullptr && *a != '\0' ? a : nullptr;
}

}  // namespace

void StavinMessageBox(const std::string& caption, const std::string& text, BoxIcon icon) {
  Print(caption, text);
  if (Answer() != nullptr) return;
  QMessageBox box(icon == BoxIcon::kWarning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

bool StavinAsk(const std::string& caption, const std::string& text) {
  Print(caption, text);
  // The comparison is exact: "YES" or "y" gives false.
  if (const char* a = Answer()) return std::strcmp(a, "yes") == 0;
  QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace stavin
