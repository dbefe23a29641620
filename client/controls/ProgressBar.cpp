#include "client/controls/ProgressBar.h"

#include <QPainter>

namespace corvel {
namespace {

// The platform's multiply-divide: a * b / c rounded to the nearest integer.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>((p + (p >= 0 ? c / 2 : -c / 2)) / c);
}

// p = Position mod (Max + 1), f = p / Max. Max is a public field, so any value reaches here: Max
// -1 (a modulus of 0) and Max 0 fill nothing, and the sums are taken in 64 bits so that Max
// INT_MAX or Position INT_MIN with Max -2 cannot overflow (a trap on x86, like the division).
double Fraction(int position, int max) {
  const int64_t modulus = static_cast<int64_t>(max) + 1;
  if (max == 0 || modulus == 0) return 0;
  return static_cast<double>(position % modulus) / max;
}

}  // namespace

TShapeProgress::TShapeProgress(QWidget* parent) : QWidget(parent) {}

void TShapeProgress::SetPosition(int n) {
  Position = n;
  update();
}

int TShapeProgress::FilledWidth() const {
  return RoundHalfEven(width() * Fraction(Position, Max));
}

void TShapeProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(BackColor));
  const int w = std::max(1, width());
  const int n = FilledWidth();
  for (int x = 0; x < n; ++x) {
    const int r = (255 - MulDiv(x, FadeR, w)) & 0xFF;
    const int g = (255 - MulDiv(x, FadeG, w)) & 0xFF;
    const int b = (255 - MulDiv(x, FadeB, w)) & 0xFF;
    p.fillRect(x, 0, 1, height(), QColor(r, g, b));
  }
  if (ShowText) {
    const QString text = QString::asprintf("%d%%", RoundHalfEven(Fraction(Position, Max) * 100));
    Qt::Alignment align = Qt::AlignVCenter | Qt::AlignLeft;
    if (TextAlign == TTextAlign::taRight) align = Qt::AlignVCenter | Qt::AlignRight;
    if (TextAlign == TTextAlign::taCenter) align = Qt::AlignCenter;
    p.drawText(rect(), static_cast<int>(align), text);
  }
}

}  // namespace corvel
