/*
 * Draws the pictures of the main window, its tool bars, icons and PTZ panel, and the login, splash
 * and title pictures, and saves them as files. Three of the entry points take a skin folder and
 * that skin's Bar, Accent and Glyph colours, so the same drawing code serves each skin; the fourth
 * works on the program folder with fixed colours. Each picture is painted on an in-memory QImage
 * and passed to Write, whose result is folded into one flag that the entry point returns.
 * Pictogram is the shared symbol set behind the buttons, the bitmaps and the icons. A
 * QGuiApplication must exist before any of this runs, because several pictures contain text.
 */
#include "skin/make_skin_main.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Fixed colours for the login, splash and title pictures, which do not change with the skin. The
// unnamed namespace keeps them apart from the names in make_skin.cpp, where kBlue is a different
// shade.
const QColor kDeep(18, 52, 96);
const QColor kBlue(43, 132, 198);
const QColor kPale(214, 232, 248);

// Creates the target folder first, so callers may pass paths such as ico/21.bmp without preparing
// the subfolder. A failure is printed and returned as false; nothing is thrown and the caller
// carries on.
bool Write(const QImage& image, const QString& path, const char* format = nullptr, int quality = -1) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  // With a null format Qt picks the encoder from the file's suffix, and quality -1 means the
  // encoder's default. Callers pass a format for the bitmaps, JPEGs and icons.
  if (!image.save(path, format, quality)) {
    std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A stylised camera: body, hood and the lens ring, in a box of width w at (x, y).
void Camera(QPainter& p, qreal x, qreal y, qreal w, const QColor& stroke) {
  // Every measure is multiplied by k, the pen included, so the drawing keeps its proportions. It
  // spans 88 units across and 66 down rather than the full w: at w = 150, k is 1.5 and the hood
  // ends 132 pixels right of x.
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
  // A new QImage has undefined pixels, so the gradient over the whole rectangle has to be painted
  // before anything else.
  QImage image(598, 380, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 380);
  sky.setColorAt(0, QColor(30, 86, 150));
  sky.setColorAt(1, kDeep);
  p.fillRect(image.rect(), sky);
  // Both stops have the same colour and differ in alpha only (150 to 0), so the glow fades into
  // the gradient beneath it. The fill stops at x 320, where the form panel begins.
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
  // Six slanted strokes along the foot of the left panel. The last one (i = 5) runs from x 250 to
  // x 290, so they stay clear of the form panel at 320.
  for (int i = 0; i < 6; ++i) p.drawLine(QPointF(20 + i * 46, 350), QPointF(60 + i * 46, 310));
  return image;
}

// The program's name in bold white and, beside or under it, what it is.
void Wordmark(QPainter& p, const QString& name, const QRectF& name_box, int name_px, const QString& subtitle,
              const QRectF& subtitle_box, int subtitle_px) {
  // Sizes are given in pixels, not points, so the text fits its fixed boxes whatever the screen's
  // resolution.
  QFont f;
  f.setPixelSize(name_px);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(name_box, Qt::AlignLeft | Qt::AlignVCenter, name);
  // The painter keeps its own copy of the font, so changing f has no effect until setFont is
  // called again.
  f.setPixelSize(subtitle_px);
  f.setBold(false);
  p.setFont(f);
  p.setPen(kPale);
  p.drawText(subtitle_box, Qt::AlignLeft | Qt::AlignVCenter, subtitle);
}

// The startup picture, 480 x 270: the camera on the left, ending near x 146, and the two lines of
// text from x 190. There is no alpha, as it is saved as JPEG.
QImage Splash(const QString& title, const QString& subtitle) {
  QImage image(480, 270, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 480, 270);
  g.setColorAt(0, QColor(24, 70, 128));
  g.setColorAt(1, QColor(8, 24, 48));
  p.fillRect(image.rect(), g);
  p.setPen(QPen(kBlue, 2));
  // The 2-pixel pen is centred on the rectangle's edge, so an inset of 1 puts the frame exactly on
  // the outermost two pixels: 0..2 on the left, 478..480 on the right.
  p.drawRect(QRectF(1, 1, 478, 268));
  Camera(p, 40, 80, 120, kPale);
  Wordmark(p, title, QRectF(190, 90, 280, 44), 34, subtitle, QRectF(190, 140, 280, 24), 15);
  // A progress line along the bottom.
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(40, 232, 400, 6), 3, 3);
  return image;
}

// A pictogram of a top-bar button in a box of size s (square), centred at c.
void Pictogram(QPainter& p, const QString& name, QPointF c, qreal s, const QColor& ink) {
  // The caller's transform, pen, brush and font come back at the matching restore, so each branch
  // may change them freely. A name that no branch knows draws nothing and reports nothing; names
  // are case-sensitive.
  p.save();
  p.translate(c);
  // The branches below work in a box of 20 units centred on the origin, from -10 to 10. The scale
  // applies to the pen too: at s = 24 the factor is 1.2 and the 2-unit pen becomes 2.4 pixels
  // wide.
  p.scale(s / 20.0, s / 20.0);
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (name == "preview") {
    // i % 2 gives the column and i / 2 (whole-number division) the row: i = 3 is column 1, row 1,
    // a 7 x 6 pane at (1, 1).
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(-8 + (i % 2) * 9, -7 + (i / 2) * 8, 7, 6));
  } else if (name == "setup") {
    p.drawEllipse(QPointF(0, 0), 4, 4);
    for (int i = 0; i < 8; ++i) {
      // Each tooth is the same upward stroke turned by a multiple of 45 degrees. The inner save
      // and restore keep the turns from adding up.
      p.save();
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -6), QPointF(0, -9));
      p.restore();
    }
  } else if (name == "player") {
    QPainterPath t;
    t.moveTo(-5, -8);
    t.lineTo(8, 0);
    t.lineTo(-5, 8);
    t.closeSubpath();
    p.drawPath(t);
  } else if (name == "splitter") {
    // The same scheme with three columns: i = 5 is column 2, row 1, so its cell starts at (4,
    // -2.5).
    for (int i = 0; i < 9; ++i) p.drawRect(QRectF(-9 + (i % 3) * 6.5, -8 + (i / 3) * 5.5, 5, 4));
  } else if (name == "record") {
    p.drawEllipse(QPointF(0, 0), 8, 8);
    p.setBrush(QColor(226, 48, 48));
    p.drawEllipse(QPointF(0, 0), 4, 4);
  } else if (name == "alarm") {
    QPainterPath b;
    b.moveTo(-7, 5);
    b.cubicTo(-6, -9, 6, -9, 7, 5);
    b.closeSubpath();
    p.drawPath(b);
    p.drawLine(QPointF(-1.5, 8), QPointF(1.5, 8));
  } else if (name == "FindCam") {
    p.drawEllipse(QPointF(-2, -2), 6, 6);
    p.drawLine(QPointF(3, 3), QPointF(8, 8));
  } else if (name == "tools") {
    p.drawLine(QPointF(-7, 7), QPointF(4, -4));
    p.drawEllipse(QPointF(5.5, -5.5), 3, 3);
  } else if (name == "shutdown") {
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 120 and sweeping 300 degrees ends at 60, which leaves a 60-degree gap at the top for the
    // vertical stroke.
    p.drawArc(QRectF(-8, -7, 16, 16), 120 * 16, 300 * 16);
    p.drawLine(QPointF(0, -9), QPointF(0, 0));
  } else if (name == "Ulogin") {
    p.drawEllipse(QPointF(0, -3), 3.5, 3.5);
    p.drawArc(QRectF(-7, 2, 14, 12), 0, 180 * 16);
  } else if (name == "lock") {
    p.drawRect(QRectF(-6, -1, 12, 9));
    p.drawArc(QRectF(-4, -8, 8, 11), 0, 180 * 16);
  } else if (name == "mini") {
    p.drawLine(QPointF(-6, 5), QPointF(6, 5));
  } else if (name == "max1") {
    p.drawRect(QRectF(-6, -5, 12, 10));
  } else if (name == "max2") {
    p.drawRect(QRectF(-6, -3, 10, 8));
    p.drawLine(QPointF(-3, -6), QPointF(7, -6));
    p.drawLine(QPointF(7, -6), QPointF(7, 2));
  } else if (name == "close") {
    p.drawLine(QPointF(-5, -5), QPointF(5, 5));
    p.drawLine(QPointF(5, -5), QPointF(-5, 5));
  } else if (name == "Help") {
    QFont f;
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(-10, -10, 20, 20), Qt::AlignCenter, "?");
  } else if (name == "root") {  // a monitor
    p.drawRect(QRectF(-8, -7, 16, 11));
    p.drawLine(QPointF(-4, 8), QPointF(4, 8));
    p.drawLine(QPointF(0, 4), QPointF(0, 8));
  } else if (name == "layer") {  // a folder
    QPainterPath f;
    f.moveTo(-8, 7);
    f.lineTo(-8, -6);
    f.lineTo(-2, -6);
    f.lineTo(0, -3);
    f.lineTo(8, -3);
    f.lineTo(8, 7);
    f.closeSubpath();
    p.drawPath(f);
  } else if (name == "device" || name == "offline") {  // a recorder box with its lamps
    p.drawRoundedRect(QRectF(-9, -5, 18, 10), 2, 2);
    p.setBrush(name == "device" ? QColor(64, 196, 120) : QColor(150, 160, 172));
    p.drawEllipse(QPointF(-5, 0), 1.8, 1.8);
    p.drawEllipse(QPointF(0, 0), 1.8, 1.8);
    if (name == "offline") {
      // The slash is what sets offline apart besides the grey lamps; it comes last so that it lies
      // over the box.
      p.setPen(QPen(QColor(226, 48, 48), 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3, -8), QPointF(9, 8));
    }
  } else if (name == "camera") {
    p.drawRoundedRect(QRectF(-9, -5, 12, 9), 2, 2);
    QPainterPath hood;
    hood.moveTo(3, -2);
    hood.lineTo(9, -6);
    hood.lineTo(9, 5);
    hood.lineTo(3, 1);
    p.drawPath(hood);
    p.drawLine(QPointF(-4, 4), QPointF(-4, 8));
  } else if (name == "group") {  // two cameras, one behind the other
    p.drawRoundedRect(QRectF(-5, -9, 12, 8), 2, 2);
    // The front camera is filled so that it hides the part of the rear one it overlaps; unfilled,
    // both outlines would show through each other. The order of the two rectangles matters for the
    // same reason.
    p.setBrush(ink.darker(300));
    p.drawRoundedRect(QRectF(-9, -2, 12, 8), 2, 2);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(3, 2), QPointF(8, -1));
    p.drawLine(QPointF(8, -1), QPointF(8, 7));
  } else if (name == "event" || name == "info" || name == "warning") {
    const QColor fill = name == "event"  ? QColor(64, 196, 120)
                        : name == "info" ? QColor(43, 132, 198)
                                         : QColor(246, 180, 32);
    // These three use a fixed fill and ignore ink, so their colours mean the same in every skin.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QPointF(0, 0), 9, 9);
    if (name != "event") {
      QFont f;
      f.setPixelSize(14);
      f.setBold(true);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QRectF(-10, -10, 20, 20), Qt::AlignCenter, name == "info" ? "i" : "!");
    }
  } else if (name == "expand" || name == "collapse") {  // a tree with + or -
    p.drawRect(QRectF(-8, -8, 9, 9));
    p.drawLine(QPointF(-6, -3.5), QPointF(-1, -3.5));
    if (name == "expand") p.drawLine(QPointF(-3.5, -6), QPointF(-3.5, -1));
    p.drawLine(QPointF(-3.5, 1), QPointF(-3.5, 6));
    p.drawLine(QPointF(-3.5, 6), QPointF(8, 6));
    p.drawLine(QPointF(-3.5, 3), QPointF(4, 3));
  } else if (name == "flex") {  // the tool area folded up and down
    p.drawLine(QPointF(-6, -2), QPointF(0, -8));
    p.drawLine(QPointF(0, -8), QPointF(6, -2));
    p.drawLine(QPointF(-6, 2), QPointF(0, 8));
    p.drawLine(QPointF(0, 8), QPointF(6, 2));
  } else if (name == "control") {  // a power sign over a box
    p.drawArc(QRectF(-7, -7, 14, 14), 120 * 16, 300 * 16);
    p.drawLine(QPointF(0, -9), QPointF(0, -1));
  } else if (name == "modify") {  // a pencil
    p.drawLine(QPointF(-7, 7), QPointF(6, -6));
    p.drawLine(QPointF(-7, 7), QPointF(-8, 3));
    p.drawLine(QPointF(-7, 7), QPointF(-3, 8));
  } else if (name == "add" || name == "remove") {
    p.drawLine(QPointF(-7, 0), QPointF(7, 0));
    if (name == "add") p.drawLine(QPointF(0, -7), QPointF(0, 7));
  } else if (name == "copy") {
    p.drawRect(QRectF(-8, -8, 10, 12));
    p.drawRect(QRectF(-2, -3, 10, 12));
  } else if (name == "paste") {
    p.drawRect(QRectF(-7, -6, 14, 15));
    p.drawRect(QRectF(-3, -9, 6, 4));
  }
  p.restore();
}

// One button face: state 0 idle, 1 hovered, 2 pressed.
QImage ButtonFace(const QString& name, int w, int h, int state, const MainSkinColors& c) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (state != 0) {
    // The idle face has no plate at all, just the pictogram on transparency, so whatever lies
    // behind the button shows through.
    QColor face = state == 1 ? c.Accent.lighter(115) : c.Accent.darker(130);
    // The close button turns red when hovered and when pressed, whatever the skin's accent.
    if (name == "close" && state != 0) face = QColor(210, 60, 50);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0, 0, w, h), 3, 3);
  }
  // The tall buttons use a smaller share of their height: 64 x 40 gives 40 * 0.6 = 24 pixels,
  // while 26 x 21 gives 21 * 0.8 = 16.8.
  const qreal s = std::min(w, h) * (h > 30 ? 0.6 : 0.8);
  // A pressed button's pictogram sits one pixel lower, which gives the impression of being pushed
  // in.
  Pictogram(p, name, QPointF(w / 2.0, h / 2.0 + (state == 2 ? 1 : 0)), s, c.Glyph);
  return image;
}

// A plain vertical gradient without alpha, which suits the bitmaps and the JPEG made from it.
// Callers that need a border or a line paint it onto the returned image.
QImage Strip(int w, int h, const QColor& top, const QColor& bottom) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(image.rect(), g);
  return image;
}

}  // namespace

// Returns false if at least one file could not be written. &= does not short-circuit, so the
// remaining pictures are still drawn after a failure and each failed path is printed. The other
// entry points work the same way.
bool DrawMainWindowSkin(const QDir& SkinFolder, const MainSkinColors& Colors) {
  bool ok = true;
  // Writes the idle, hovered and pressed faces of one button. The name both selects the pictogram
  // and forms the idle file's name, so a new button needs a branch in Pictogram under the same
  // spelling.
  auto face_set = [&](const QString& name, int w, int h, const QString& hover, const QString& down) {
    ok &= Write(ButtonFace(name, w, h, 0, Colors), SkinFolder.filePath(name + ".png"));
    ok &= Write(ButtonFace(name, w, h, 1, Colors), SkinFolder.filePath(hover));
    ok &= Write(ButtonFace(name, w, h, 2, Colors), SkinFolder.filePath(down));
  };
  for (const char* n : {"Ulogin", "lock", "mini", "close", "Help"})
    face_set(n, 26, 21, QString(n) + "1.png", QString(n) + "2.png");
  // These names already end in a digit, so an underscore sets the state number apart: max1.png,
  // max1_1.png, max1_2.png.
  for (const char* n : {"max1", "max2"}) face_set(n, 26, 21, QString(n) + "_1.png", QString(n) + "_2.png");
  for (const char* n : {"preview", "setup", "player", "splitter", "record", "alarm", "FindCam", "tools", "shutdown"})
    face_set(n, 64, 40, QString(n) + "1.png", QString(n) + "2.png");
  for (int k = 0; k < 3; ++k) {
    const QString name = k == 0 ? "btnSplit.png" : k == 1 ? "btnSplit1.png" : "btnSplit2.png";
    // Only the top colour changes with the state: lighter(100) leaves the accent as it is, then
    // come 120 and 140. The bottom colour is the same in all three.
    ok &=
        Write(Strip(120, 5, Colors.Accent.lighter(100 + 20 * k), Colors.Accent.darker(120)), SkinFolder.filePath(name));
  }
  // Tab faces: idle, hovered, pressed (bitmaps, so the buttons draw their captions on them).
  const QColor tabs[3][2] = {{Colors.Bar.lighter(130), Colors.Bar},
                             {Colors.Accent.lighter(130), Colors.Accent},
                             {Colors.Accent.darker(120), Colors.Accent.darker(150)}};
  for (int k = 0; k < 3; ++k)
    ok &= Write(Strip(72, 24, tabs[k][0], tabs[k][1]), SkinFolder.filePath(QString("tbs_%1.bmp").arg(k + 1)), "BMP");
  // The settings hub's side-bar faces: idle, hovered, pressed (150 x 26 bitmaps). Light in every
  // skin, for the captions the buttons draw on them in the window's text colour.
  const QColor bar_faces[3][2] = {{Colors.Glyph, Colors.Glyph.darker(112)},
                                  {Colors.Accent.lighter(175), Colors.Accent.lighter(140)},
                                  {Colors.Accent.lighter(140), Colors.Accent.lighter(115)}};
  for (int k = 0; k < 3; ++k) {
    QImage face = Strip(150, 26, bar_faces[k][0], bar_faces[k][1]);
    QPainter p(&face);
    // darker(100) leaves the colour unchanged, so the idle face gets the plain accent as its
    // border and the other two a darker one.
    p.setPen(QPen(Colors.Accent.darker(k == 0 ? 100 : 130), 1));
    // With a 1-pixel pen an integer rectangle covers one pixel more than its width and height, so
    // 149 x 25 outlines the full 150 x 26 face.
    p.drawRect(0, 0, 149, 25);
    p.end();
    ok &= Write(face, SkinFolder.filePath(QString("NBar_%1.bmp").arg(k + 1)), "BMP");
  }
  {
    QImage ptz(210, 190, QImage::Format_RGB32);
    // The format has no alpha, so the corners outside the disc are given the bar's colour.
    ptz.fill(Colors.Bar);
    QPainter p(&ptz);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's radius is 90 but the disc's is 80, so the rim stops a little short of the
    // outer colour.
    QRadialGradient g(QPointF(105, 95), 90);
    g.setColorAt(0, Colors.Accent.lighter(140));
    g.setColorAt(1, Colors.Bar.darker(110));
    p.setPen(QPen(Colors.Accent, 2));
    p.setBrush(g);
    p.drawEllipse(QPointF(105, 95), 80, 80);
    ok &= Write(ptz, SkinFolder.filePath("ptzback.png"));
  }
  ok &= Write(Strip(222, 26, Colors.Bar.lighter(125), Colors.Bar), SkinFolder.filePath("Navigation_tb.bmp"), "BMP");
  {
    QImage top = Strip(1920, 40, Colors.Bar.lighter(120), Colors.Bar.darker(115));
    QPainter p(&top);
    p.setPen(QPen(Colors.Accent, 1));
    // The accent line takes row 39, the last of the 40.
    p.drawLine(0, 39, 1919, 39);
    ok &= Write(top, SkinFolder.filePath("topback.jpg"), "JPG", 92);
  }
  // The preview tool bar's glyphs: camera properties, snapshot, sound, record, talk, close.
  const char* glyphs[6][2] = {{"45", "setup"},  {"21", "FindCam"}, {"25", "alarm"},
                              {"43", "record"}, {"40", "Ulogin"},  {"39", "close"}};
  // Each entry is a file number and a pictogram. The same six numbers get .ico files with the same
  // pictograms in DrawSkinIcons, so keep the two tables in step.
  for (const auto& g : glyphs) {
    // Drawn smooth on nothing, then each pixel either the glyph's or the transparent colour of
    // bitmaps (fuchsia): a pixel blended with the key would stay visible as a pink fringe.
    QImage drawn(16, 16, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    {
      QPainter p(&drawn);
      p.setRenderHint(QPainter::Antialiasing);
      Pictogram(p, g[1], QPointF(8, 8), 14, Colors.Glyph);
    }
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QRgb c = drawn.pixel(x, y);
        // The bitmap has no alpha, so coverage is cut at one half: an edge pixel with alpha 200
        // becomes fully the glyph's colour, one with alpha 90 becomes the key. The price is a
        // harder edge.
        image.setPixel(x, y, qAlpha(c) >= 128 ? qRgb(qRed(c), qGreen(c), qBlue(c)) : qRgb(255, 0, 255));
      }
    ok &= Write(image, SkinFolder.filePath(QString("ico/%1.bmp").arg(g[0])), "BMP");
  }
  return ok;
}

// Writes the numbered icons as ico/<number>.ico and the four colour-page pictures as
// ico/<name>.png. Several numbers may share one pictogram, as 39, 7001 and 7004 do with the cross.
bool DrawSkinIcons(const QDir& SkinFolder, const MainSkinColors& Colors) {
  // Icon number, pictogram. The device tree's list (500 + image index: 0 root, 1 layer, 4 device,
  // 5 offline device, 6 camera; 503 is the camera-group tree's group, 506 its camera), the event
  // list's (2000 + 0 event, 1 information, 2 warning), the window's actions (their image number
  // in the action list) and the cruise dialog's tool bar (7000 + tool).
  const std::pair<int, const char*> icons[] = {
      {500, "root"},    {501, "layer"},  {503, "group"},    {504, "device"},  {505, "offline"}, {506, "camera"},
      {2000, "event"},  {2001, "info"},  {2002, "warning"}, {21, "FindCam"},  {25, "alarm"},    {39, "close"},
      {40, "Ulogin"},   {43, "record"},  {45, "setup"},     {12, "FindCam"},  {13, "expand"},   {14, "collapse"},
      {15, "flex"},     {16, "control"}, {17, "preview"},   {7000, "modify"}, {7001, "close"},  {7002, "add"},
      {7003, "remove"}, {7004, "close"}, {7005, "copy"},    {7006, "paste"},
  };
  bool ok = true;
  for (const auto& [number, name] : icons) {
    // The device symbols are 24 x 24: the e-map places its nodes at that size; the trees show
    // them smaller.
    const int size = number >= 500 && number < 600 ? 24 : 16;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The size - 1 below keeps strokes inside the image: at 24 pixels the scale is 23 / 20 =
      // 1.15, so a stroke centred 9 units out, plus half its pen, ends at 11.5 of the 12 pixels
      // available.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      // Dark strokes: the icons stand on the light tree, list and menu backgrounds.
      Pictogram(p, name, QPointF(size / 2.0, size / 2.0), size - 1, Colors.Bar.darker(160));
    }
    // Qt writes this format through its ICO image plugin; where that cannot be loaded, the save
    // fails and the result turns false.
    ok &= Write(image, SkinFolder.filePath(QString("ico/%1.ico").arg(number)), "ICO");
  }
  // The colour page's bars: brightness (a sun), contrast (a half-filled disc), saturation (a
  // drop) and hue (a ring of colours).
  for (const char* bar : {"Brightness", "Contrast", "Saturation", "Hue"}) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Colors.Bar.darker(160);
    p.setPen(QPen(ink, 1.5));
    const QString name = bar;
    if (name == "Brightness") {
      p.setBrush(QColor(246, 180, 32));
      p.drawEllipse(QPointF(8, 8), 3.5, 3.5);
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(8, 8);
        p.rotate(i * 45);
        p.drawLine(QPointF(0, -5), QPointF(0, -7));
        p.restore();
      }
    } else if (name == "Contrast") {
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      p.setBrush(ink);
      // The pie starts at twelve o'clock and sweeps 180 degrees counter-clockwise, so it fills the
      // left half. Its box matches the circle above: 8 - 6.5 = 1.5, and 13 across.
      p.drawPie(QRectF(1.5, 1.5, 13, 13), 90 * 16, 180 * 16);
    } else if (name == "Saturation") {
      QPainterPath drop;
      drop.moveTo(8, 1.5);
      drop.cubicTo(12, 7, 13.5, 9, 13.5, 10.5);
      // The arc starts at its box's right edge (13.5, 10) and sweeps clockwise through the bottom
      // to (2.5, 10); arcTo joins it to the curve's end at (13.5, 10.5) with a short line. The
      // last curve returns to the tip.
      drop.arcTo(QRectF(2.5, 5, 11, 10), 0, -180);
      drop.cubicTo(2.5, 9, 4, 7, 8, 1.5);
      p.setBrush(QColor(43, 132, 198));
      p.drawPath(drop);
    } else {
      const QColor ring[6] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, Qt::magenta};
      p.setPen(Qt::NoPen);
      for (int i = 0; i < 6; ++i) {
        p.setBrush(ring[i]);
        // Six slices of 60 degrees close the circle. In sixteenths of a degree each spans 960, so
        // i = 2 (green) starts at 1920, which is 120 degrees.
        p.drawPie(QRectF(1.5, 1.5, 13, 13), i * 60 * 16, 60 * 16);
      }
    }
    p.end();
    ok &= Write(image, SkinFolder.filePath(QString("ico/%1.png").arg(name)));
  }
  return ok;
}

bool DrawPtzFaces(const QDir& SkinFolder, const MainSkinColors& Colors) {
  // Base name, pictogram, width, height; each as base.png, base1.png (hovered) and base2.png
  // (pressed). The direction buttons have no hovered face of their own: 1 is idle, 2 pressed.
  struct Face {
    // Goes into the file name unchanged, so its mix of upper and lower case counts on file systems
    // that tell them apart.
    const char* Base;
    // For a direction button this is the key that angle() looks up; for the others it is the text
    // drawn on the face.
    const char* Name;
    int W, H;
    bool Direction;
  };
  const Face faces[] = {
      {"ptzAuto", "A", 30, 30, false},  {"ptzAdd", "+", 30, 24, false},    {"ptzDel", "-", 30, 24, false},
      {"ptzBase", "", 24, 22, false},   {"ptzAdv", "...", 24, 22, false},  {"ptzSpeed", "S", 24, 22, false},
      {"Up", "up", 30, 30, true},       {"Down", "down", 30, 30, true},    {"left", "left", 30, 30, true},
      {"right", "right", 30, 30, true}, {"leftup", "lu", 30, 30, true},    {"leftdown", "ld", 30, 30, true},
      {"rightup", "ru", 30, 30, true},  {"Rightdown", "rd", 30, 30, true},
  };
  // The arrows' angles (degrees, 0 pointing right, clockwise on screen).
  auto angle = [](const QString& n) {
    if (n == "up") return 270.0;
    if (n == "down") return 90.0;
    if (n == "left") return 180.0;
    if (n == "right") return 0.0;
    if (n == "lu") return 225.0;
    if (n == "ld") return 135.0;
    if (n == "ru") return 315.0;
    // The fallback serves "rd". A misspelt direction would also end up here and point down to the
    // right.
    return 45.0;
  };
  bool ok = true;
  for (const Face& f : faces) {
    // Because direction buttons have just two faces, the same state number means different things:
    // state 1 is pressed for them but hovered for the others.
    const int states = f.Direction ? 2 : 3;
    for (int state = 0; state < states; ++state) {
      const bool pressed = f.Direction ? state == 1 : state == 2;
      const bool hovered = !f.Direction && state == 1;
      QImage image(f.W, f.H, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      const QColor face = pressed ? Colors.Accent.darker(130) : hovered ? Colors.Accent.lighter(115) : Colors.Bar;
      p.setPen(QPen(Colors.Accent.darker(150), 1));
      p.setBrush(face);
      // The half-pixel inset centres the 1-pixel border on whole pixels, so its straight sides
      // stay sharp and lie within the image.
      p.drawRoundedRect(QRectF(0.5, 0.5, f.W - 1, f.H - 1), 4, 4);
      p.setPen(QPen(Colors.Glyph, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const QPointF c(f.W / 2.0, f.H / 2.0 + (pressed ? 1 : 0));
      if (f.Direction) {
        // The origin moves to the button's centre before the turn, so the arrow spins in place. In
        // the opposite order the offset itself would be turned and the arrow would land elsewhere.
        p.translate(c);
        p.rotate(angle(f.Name));
        p.setBrush(Colors.Glyph);
        QPainterPath arrow;
        // The corners average to (0, 0), so the triangle's centre of mass is on the turning point
        // and the arrow looks centred at each of the eight angles.
        arrow.moveTo(8, 0);
        arrow.lineTo(-4, -7);
        arrow.lineTo(-4, 7);
        arrow.closeSubpath();
        p.drawPath(arrow);
      } else if (std::string(f.Base) == "ptzBase") {
        // A bare face: the switch's number stays its caption.
      } else {
        QFont font;
        // Faces 30 pixels high get 15-pixel text; those of 24 and 22 get 13.
        font.setPixelSize(f.H > 24 ? 15 : 13);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, pressed ? 1 : 0, f.W, f.H), Qt::AlignCenter, f.Name);
      }
      p.end();
      // Direction files count from 1 (Up1.png, Up2.png), while the others leave the idle number
      // out: ptzAdd.png, ptzAdd1.png, ptzAdd2.png.
      const QString file = f.Direction ? QString("%1%2.png").arg(f.Base).arg(state + 1)
                                       : QString("%1%2.png").arg(f.Base, state == 0 ? "" : QString::number(state));
      ok &= Write(image, SkinFolder.filePath(file));
    }
  }
  return ok;
}

// The title picture: the program's name over what it is, light on the bar's colour, as wide as
// its longer line (so neither is cut, and the smallest window's top bar has room for all of it).
QImage TitlePicture(const QString& subtitle) {
  QFont name_font;
  name_font.setPixelSize(20);
  name_font.setBold(true);
  QFont subtitle_font;
  subtitle_font.setPixelSize(11);
  const QString name = QStringLiteral("Corvel");
  // Text widths are fractional, so the larger is rounded up. The text boxes below get 2 pixels
  // more than this and the image 3, which keeps the boxes inside the picture.
  const int text_width = static_cast<int>(std::ceil(std::max(
      QFontMetricsF(name_font).horizontalAdvance(name), QFontMetricsF(subtitle_font).horizontalAdvance(subtitle))));
  constexpr int kText = 40;  // after the camera
  QImage image(kText + text_width + 3, 36, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  Camera(p, 2, 4, 34, kPale);
  p.setFont(name_font);
  p.setPen(Qt::white);
  p.drawText(QRectF(kText, -1, text_width + 2, 22), Qt::AlignLeft | Qt::AlignVCenter, name);
  p.setFont(subtitle_font);
  p.setPen(kPale);
  p.drawText(QRectF(kText, 21, text_width + 2, 15), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
  return image;
}

// Writes three language variants of the title picture and of the splash: no suffix, _cht and _en.
// The login background carries no text, so one file serves all of them.
bool DrawLoginAndSplash(const QDir& ProgramFolder) {
  bool ok = Write(TitlePicture(QString::fromUtf8("网络视频监控系统")), ProgramFolder.filePath("appname.png"));
  ok &= Write(TitlePicture(QString::fromUtf8("網絡視頻監控系統")), ProgramFolder.filePath("appname_cht.png"));
  ok &= Write(TitlePicture("Video surveillance"), ProgramFolder.filePath("appname_en.png"));
  ok &= Write(LoginBack(), ProgramFolder.filePath("LoginBack.png"));
  ok &= Write(Splash("Corvel", QString::fromUtf8("网络视频监控系统")), ProgramFolder.filePath("QVT.jpg"), "JPG", 90);
  ok &=
      Write(Splash("Corvel", QString::fromUtf8("網絡視頻監控系統")), ProgramFolder.filePath("QVT_cht.jpg"), "JPG", 90);
  ok &= Write(Splash("Corvel", "Network video surveillance"), ProgramFolder.filePath("QVT_en.jpg"), "JPG", 90);
  return ok;
}
