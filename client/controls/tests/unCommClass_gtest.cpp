/*
 * Sends the dialog its Polish event without showing it, then checks that the base font reaches the
 * dialog and the label without a font of its own, while the label with an explicit font keeps its
 * size.
 */
#include "client/controls/unCommClass.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace corvel {
namespace {

// A derived dialog whose design names another font.
class UserDialog : public TBaseForm {
 public:
  UserDialog() {
    setFont(QFont("Arial", 14));
    label = new QLabel("用户", this);
    own = new QLabel("Own font", this);
    own->setFont(QFont("Courier", 12));
  }
  QLabel* label;
  QLabel* own;
};

TEST(BaseForm, ChildrenTakeTheBaseFontAfterTheDesign) {
  UserDialog dialog;
  // Delivers QEvent::Polish, on which TBaseForm sets its font.
  dialog.ensurePolished();
  EXPECT_EQ(dialog.font().family(), TBaseForm::kFontName);
  EXPECT_EQ(dialog.font().pointSize(), 9);
  EXPECT_EQ(dialog.label->font().family(), TBaseForm::kFontName);
  EXPECT_EQ(dialog.label->font().pointSize(), 9);
  EXPECT_EQ(dialog.own->font().pointSize(), 12) << "a control with its own font keeps it";
}

}  // namespace
}  // namespace corvel
