#pragma once
// TBaseForm: the common base of the administration dialogs, so that they share one font whatever
// the platform's default. The font is set when the form is first polished, that is after the
// derived dialog's constructor built its design, so a font named there gives way to it. UI
// thread only.

#include <QDialog>

namespace corvel {

class TBaseForm : public QDialog {
 public:
  explicit TBaseForm(QWidget* parent = nullptr);

  static constexpr const char* kFontName = "宋体";
  static constexpr int kFontPoints = 9;

 protected:
  bool event(QEvent* event) override;

 private:
  bool is_font_set_ = false;
};

}  // namespace corvel
