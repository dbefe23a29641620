// Draws the default skin: the pictures that the client's controls load, at the sizes they use.
//   make_skin <folder>
// writes cursors/1001.png .. 1008.png (PTZ pen cursors, 32 x 32, hot spot in the middle),
// cambar/button<k>.png and button<k>_down.png (camera-bar marks, 16 x 16), idle.png (the idle
// cell, 352 x 288) and button/normal.bmp, over.bmp, down.bmp (a dialog button face, 68 x 26;
// bitmaps, so the picture button draws its caption on them), label/arrow.bmp (the link label's
// 7 x 7 arrow glyph), progress/back.bmp and front.bmp (image progress bar textures, 4 x 18) and
// playbar/load.png, play.png, thumb.png, thumb_hot.png (playback bar, 4 x 4 bars, 10 x 12 thumb),
// and the blue skin folder blue/: MsgBar.png (the timed box's title, 347 x 26), MsgboxClose.png,
// MsgboxClose1.png, MsgboxClose2.png (its close button, 20 x 20), Normalbtn.bmp, Normalbtn1.bmp,
// Normalbtn2.bmp (button faces, 68 x 26), Question.png (64 x 64) and Waiting.gif (the wait
// overlay's animation, 32 x 32, ten frames); its skin.ini is copied from the source folder.
// Beside the program (the folder's parent): the main window's pictures (make_skin_main.h).
// One palette for all: dark slate faces, light strokes, one accent colour per meaning.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "skin/make_skin_main.h"

namespace {

const QColor kInk(20, 24, 30);       // outlines
const QColor kLight(236, 240, 244);  // strokes on dark, cursor fill
const QColor kMuted(150, 160, 172);  // marks that are off
const QColor kRecord(226, 48, 48);   // recording
const QColor kAlarm(246, 180, 32);   // alarm
const QColor kActive(64, 196, 120);  // audio, talk, snapshot on
const QColor kFaceTop(86, 98, 114);  // button faces
const QColor kFaceBottom(52, 60, 72);

bool Save(const QImage& image, const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!image.save(path)) {
    std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void Draw(QImage& image, const std::function<void(QPainter&)>& body) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  body(p);
}

// A filled shape with the ink outline, as every cursor is drawn.
void Outlined(QPainter& p, const QPainterPath& path, const QColor& fill) {
  p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawPath(path);
}

// An arrow pointing right in a 32 x 32 box, turned by angle degrees.
QImage ArrowCursor(qreal angle) {
  QImage image = Canvas(32, 32);
  Draw(image, [&](QPainter& p) {
    p.translate(16, 16);
    p.rotate(angle);
    QPainterPath arrow;
    arrow.moveTo(13, 0);
    arrow.lineTo(1, -11);
    arrow.lineTo(1, -5);
    arrow.lineTo(-12, -5);
    arrow.lineTo(-12, 5);
    arrow.lineTo(1, 5);
    arrow.lineTo(1, 11);
    arrow.closeSubpath();
    Outlined(p, arrow, kLight);
  });
  return image;
}

// A magnifier with a plus or a minus.
QImage ZoomCursor(bool plus) {
  QImage image = Canvas(32, 32);
  Draw(image, [&](QPainter& p) {
    p.setPen(QPen(kInk, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
    p.setPen(QPen(kLight, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(27, 27));
    QPainterPath lens;
    lens.addEllipse(QPointF(13, 13), 10, 10);
    Outlined(p, lens, kLight);
    p.setPen(QPen(kInk, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 13), QPointF(18, 13));
    if (plus) p.drawLine(QPointF(13, 8), QPointF(13, 18));
  });
  return image;
}

// A focus ring (a circle with four ticks) with a plus or a minus in it.
QImage FocusCursor(bool plus) {
  QImage image = Canvas(32, 32);
  Draw(image, [&](QPainter& p) {
    QPainterPath ring;
    ring.addEllipse(QPointF(16, 16), 11, 11);
    ring.addEllipse(QPointF(16, 16), 7, 7);
    Outlined(p, ring, kLight);
    p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 1), QPointF(16, 5));
    p.drawLine(QPointF(16, 27), QPointF(16, 31));
    p.drawLine(QPointF(1, 16), QPointF(5, 16));
    p.drawLine(QPointF(27, 16), QPointF(31, 16));
    p.drawLine(QPointF(13, 16), QPointF(19, 16));
    if (plus) p.drawLine(QPointF(16, 13), QPointF(16, 19));
  });
  return image;
}

// Camera-bar marks, 16 x 16: muted when off, coloured when on (down).
using Mark = std::function<void(QPainter&, const QColor&)>;

QImage MarkPicture(const Mark& mark, const QColor& colour) {
  QImage image = Canvas(16, 16);
  Draw(image, [&](QPainter& p) { mark(p, colour); });
  return image;
}

void RecordMark(QPainter& p, const QColor& c) {
  p.setPen(QPen(c, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(8, 8), 3.5, 3.5);
}

void AlarmMark(QPainter& p, const QColor& c) {
  QPainterPath bell;
  bell.moveTo(8, 1.5);
  bell.cubicTo(12.5, 1.5, 12.5, 6, 12.5, 9);
  bell.lineTo(14.5, 12);
  bell.lineTo(1.5, 12);
  bell.lineTo(3.5, 9);
  bell.cubicTo(3.5, 6, 3.5, 1.5, 8, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(bell);
  p.drawEllipse(QPointF(8, 13.5), 2, 2);
}

void AudioMark(QPainter& p, const QColor& c) {
  QPainterPath speaker;
  speaker.moveTo(1.5, 5.5);
  speaker.lineTo(4.5, 5.5);
  speaker.lineTo(8.5, 2);
  speaker.lineTo(8.5, 14);
  speaker.lineTo(4.5, 10.5);
  speaker.lineTo(1.5, 10.5);
  speaker.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(speaker);
  p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(6, 4.5, 7, 7), -60 * 16, 120 * 16);
  p.drawArc(QRectF(5, 2, 11, 12), -60 * 16, 120 * 16);
}

void TalkMark(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(5.5, 1, 5, 9), 2.5, 2.5);
  p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(3, 3.5, 10, 9), 180 * 16, 180 * 16);
  p.drawLine(QPointF(8, 12.5), QPointF(8, 15));
  p.drawLine(QPointF(5, 15), QPointF(11, 15));
}

void SnapshotMark(QPainter& p, const QColor& c) {
  QPainterPath body;
  body.addRoundedRect(QRectF(1, 4, 14, 10), 2, 2);
  body.addRect(QRectF(5, 2, 6, 3));
  QPainterPath lens;
  lens.addEllipse(QPointF(8, 9), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(body.subtracted(lens));
  p.drawEllipse(QPointF(8, 9), 1.5, 1.5);
}

QImage IdlePicture() {
  QImage image(352, 288, QImage::Format_RGB32);
  Draw(image, [](QPainter& p) {
    QRadialGradient glow(QPointF(176, 130), 260);
    glow.setColorAt(0, QColor(44, 52, 64));
    glow.setColorAt(1, QColor(14, 16, 20));
    p.fillRect(QRect(0, 0, 352, 288), glow);
    // A camera on its mount, drawn in the muted stroke.
    p.setPen(QPen(kMuted, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(118, 104, 96, 52), 10, 10);
    QPainterPath hood;
    hood.moveTo(214, 118);
    hood.lineTo(240, 104);
    hood.lineTo(240, 156);
    hood.lineTo(214, 142);
    p.drawPath(hood);
    p.drawLine(QPointF(150, 156), QPointF(150, 184));
    p.drawLine(QPointF(128, 184), QPointF(172, 184));
    p.setPen(Qt::NoPen);
    p.setBrush(kRecord.darker(160));
    p.drawEllipse(QPointF(138, 122), 5, 5);
  });
  return image;
}

// A button face: a vertical gradient with a 1-pixel border, lighter when hovered, inverted
// when pressed. 24-bit, without alpha, as a bitmap.
QImage ButtonFace(int state) {
  QImage image(68, 26, QImage::Format_RGB32);
  image.fill(QColor(30, 34, 40));
  Draw(image, [state](QPainter& p) {
    QColor top = kFaceTop;
    QColor bottom = kFaceBottom;
    if (state == 1) {
      top = top.lighter(125);
      bottom = bottom.lighter(125);
    } else if (state == 2) {
      std::swap(top, bottom);
    }
    QLinearGradient g(0, 0, 0, 26);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(state == 1 ? kLight : kInk, 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 67, 25), 4, 4);
  });
  return image.convertToFormat(QImage::Format_RGB888);
}

// The link label's arrow: a small right-pointing triangle in the ink colour on white, which the
// label treats as transparent.
QImage LabelArrow() {
  QImage image(7, 7, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int x = 0; x < 4; ++x) {
    for (int y = x; y < 7 - x; ++y) image.setPixelColor(x + 2, y, kInk);
  }
  return image.convertToFormat(QImage::Format_RGB888);
}

// A texture column block of the image progress bar: a vertical gradient with a highlight line.
QImage ProgressTexture(const QColor& top, const QColor& bottom) {
  QImage image(4, 18, QImage::Format_RGB32);
  Draw(image, [&](QPainter& p) {
    QLinearGradient g(0, 0, 0, 18);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.setPen(top.lighter(115));
    p.drawLine(0, 1, 3, 1);
  });
  return image.convertToFormat(QImage::Format_RGB888);
}

QImage PlayBarPiece(const QColor& c) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(c);
  return image;
}

QImage PlayThumb(bool hot) {
  QImage image = Canvas(10, 12);
  Draw(image, [hot](QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(hot ? kAlarm : kLight);
    p.drawRoundedRect(QRectF(0.5, 0.5, 9, 11), 3, 3);
  });
  return image;
}

// The blue skin (skin/blue, the client's default skin folder): the timed box's title bar, close
// button, button faces and question icon, and the wait overlay's animation.
const QColor kBlue(61, 149, 255);  // $FF953D, the boxes' border
const QColor kBlueDark(30, 90, 170);
const QColor kBlueFace(232, 242, 252);

QImage BlueTitleBar() {
  QImage image(347, 26, QImage::Format_RGB32);
  Draw(image, [](QPainter& p) {
    QLinearGradient g(0, 0, 0, 26);
    g.setColorAt(0, kBlue.lighter(115));
    g.setColorAt(1, kBlueDark);
    p.fillRect(QRect(0, 0, 347, 26), g);
  });
  return image;
}

QImage BlueClose(int state) {
  QImage image = Canvas(20, 20);
  Draw(image, [state](QPainter& p) {
    if (state > 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(state == 1 ? QColor(255, 255, 255, 70) : QColor(200, 40, 40));
      p.drawRoundedRect(QRectF(1, 1, 18, 18), 3, 3);
    }
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 6), QPointF(14, 14));
    p.drawLine(QPointF(14, 6), QPointF(6, 14));
  });
  return image;
}

QImage BlueButtonFace(int state) {
  QImage image(68, 26, QImage::Format_RGB32);
  image.fill(kBlueFace);
  Draw(image, [state](QPainter& p) {
    QColor top = state == 2 ? kBlue.lighter(150) : Qt::white;
    QColor bottom = state == 1 ? kBlue.lighter(160) : state == 2 ? Qt::white : kBlue.lighter(175);
    QLinearGradient g(0, 0, 0, 26);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(state == 1 ? kBlueDark : kBlue, 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 67, 25), 3, 3);
  });
  return image.convertToFormat(QImage::Format_RGB888);
}

QImage BlueQuestion() {
  QImage image = Canvas(64, 64);
  Draw(image, [](QPainter& p) {
    QRadialGradient g(QPointF(26, 24), 36);
    g.setColorAt(0, kBlue.lighter(140));
    g.setColorAt(1, kBlueDark);
    p.setPen(QPen(kBlueDark.darker(130), 2));
    p.setBrush(g);
    p.drawEllipse(QRectF(4, 4, 56, 56));
    QFont f = p.font();
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(4, 4, 56, 56), Qt::AlignCenter, QStringLiteral("?"));
  });
  return image;
}

// An animated GIF of our own: a global palette of at most 16 colours (index 0 transparent),
// frames of palette indexes, endless loop. The LZW stream sends only literal codes and a clear
// code every few literals, so the code width never grows: a plain, valid stream that every
// decoder reads.
struct GifFrames {
  int width = 0;
  int height = 0;
  std::vector<QColor> palette;               // at most 16
  std::vector<std::vector<uint8_t>> frames;  // width * height indexes each
  int delay_cs = 10;                         // per frame, hundredths of a second
};

bool SaveGif(const GifFrames& gif, const QString& path) {
  QByteArray out("GIF89a");
  auto u16 = [&out](int v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
  };
  u16(gif.width);
  u16(gif.height);
  out.append(static_cast<char>(0xF3));  // global table of 16 colours, 8 bits per primary
  out.append('\0');
  out.append('\0');
  for (int i = 0; i < 16; ++i) {
    const QColor c = i < static_cast<int>(gif.palette.size()) ? gif.palette[static_cast<size_t>(i)] : QColor(0, 0, 0);
    out.append(static_cast<char>(c.red()));
    out.append(static_cast<char>(c.green()));
    out.append(static_cast<char>(c.blue()));
  }
  out.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
  constexpr int kMinCodeSize = 4;
  constexpr int kClear = 1 << kMinCodeSize;
  constexpr int kEnd = kClear + 1;
  constexpr int kWidth = kMinCodeSize + 1;
  constexpr int kLiteralsPerClear = 10;
  for (const auto& frame : gif.frames) {
    out.append(QByteArray("\x21\xF9\x04\x09", 4));  // restore to background, index 0 transparent
    u16(gif.delay_cs);
    out.append('\0');
    out.append('\0');
    out.append(static_cast<char>(0x2C));
    u16(0);
    u16(0);
    u16(gif.width);
    u16(gif.height);
    out.append('\0');
    out.append(static_cast<char>(kMinCodeSize));
    QByteArray data;
    uint32_t bits = 0;
    int nbits = 0;
    auto put = [&](int code) {
      bits |= static_cast<uint32_t>(code) << nbits;
      nbits += kWidth;
      while (nbits >= 8) {
        data.append(static_cast<char>(bits & 0xFF));
        bits >>= 8;
        nbits -= 8;
      }
    };
    for (size_t i = 0; i < frame.size(); ++i) {
      if (i % kLiteralsPerClear == 0) put(kClear);
      put(frame[i]);
    }
    put(kEnd);
    if (nbits > 0) data.append(static_cast<char>(bits & 0xFF));
    for (qsizetype at = 0; at < data.size(); at += 255) {
      const QByteArray block = data.mid(at, 255);
      out.append(static_cast<char>(block.size()));
      out.append(block);
    }
    out.append('\0');
  }
  out.append(';');
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
    std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The wait overlay's animation: ten dots on a ring, 32 x 32, a bright head running round with a
// fading tail, ten frames of 100 ms.
GifFrames WaitingAnimation() {
  GifFrames gif;
  gif.width = gif.height = 32;
  gif.palette.push_back(QColor(0, 0, 0));  // transparent
  for (int i = 1; i < 16; ++i) {
    const double t = i / 15.0;
    gif.palette.push_back(QColor(static_cast<int>(60 + t * 195), static_cast<int>(90 + t * 165), 255));
  }
  constexpr int kDots = 10;
  for (int f = 0; f < kDots; ++f) {
    std::vector<uint8_t> frame(32 * 32, 0);
    for (int d = 0; d < kDots; ++d) {
      const double angle = 2 * M_PI * d / kDots;
      const double cx = 15.5 + 11 * std::cos(angle), cy = 15.5 + 11 * std::sin(angle);
      const int age = (f - d + kDots) % kDots;  // 0: the head
      const int level = std::max(1, 15 - age * 14 / (kDots - 1));
      for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
          const double r = std::hypot(x - cx, y - cy);
          if (r <= 3.0) {
            auto& px = frame[static_cast<size_t>(y * 32 + x)];
            px = std::max<uint8_t>(px, static_cast<uint8_t>(level));
          }
        }
      }
    }
    gif.frames.push_back(std::move(frame));
  }
  return gif;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_skin <folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  bool ok = true;

  // Pen cursors in the order of the pen positions: left, right, up, down, zoom in, zoom out,
  // focus add, focus del.
  const QImage cursors[8] = {ArrowCursor(180), ArrowCursor(0),    ArrowCursor(270),  ArrowCursor(90),
                             ZoomCursor(true), ZoomCursor(false), FocusCursor(true), FocusCursor(false)};
  for (int k = 0; k < 8; ++k) ok &= Save(cursors[k], out.filePath(QStringLiteral("cursors/%1.png").arg(1001 + k)));

  // Camera-bar marks: record, alarm, audio, talk, snapshot.
  const Mark marks[5] = {RecordMark, AlarmMark, AudioMark, TalkMark, SnapshotMark};
  const QColor on[5] = {kRecord, kAlarm, kActive, kActive, kActive};
  for (int k = 0; k < 5; ++k) {
    ok &= Save(MarkPicture(marks[k], kMuted), out.filePath(QStringLiteral("cambar/button%1.png").arg(k)));
    ok &= Save(MarkPicture(marks[k], on[k]), out.filePath(QStringLiteral("cambar/button%1_down.png").arg(k)));
  }

  ok &= Save(IdlePicture(), out.filePath(QStringLiteral("idle.png")));
  ok &= Save(ButtonFace(0), out.filePath(QStringLiteral("button/normal.bmp")));
  ok &= Save(ButtonFace(1), out.filePath(QStringLiteral("button/over.bmp")));
  ok &= Save(ButtonFace(2), out.filePath(QStringLiteral("button/down.bmp")));
  ok &= Save(LabelArrow(), out.filePath(QStringLiteral("label/arrow.bmp")));
  ok &= Save(ProgressTexture(QColor(226, 230, 236), QColor(188, 194, 204)),
             out.filePath(QStringLiteral("progress/back.bmp")));
  ok &= Save(ProgressTexture(QColor(110, 214, 150), kActive.darker(130)),
             out.filePath(QStringLiteral("progress/front.bmp")));
  ok &= Save(PlayBarPiece(kMuted), out.filePath(QStringLiteral("playbar/load.png")));
  ok &= Save(PlayBarPiece(kActive), out.filePath(QStringLiteral("playbar/play.png")));
  ok &= Save(PlayThumb(false), out.filePath(QStringLiteral("playbar/thumb.png")));
  ok &= Save(PlayThumb(true), out.filePath(QStringLiteral("playbar/thumb_hot.png")));

  // The blue skin, the default skin folder of the client's boxes and overlays.
  const QDir blue(out.filePath(QStringLiteral("blue")));
  ok &= Save(BlueTitleBar(), blue.filePath(QStringLiteral("MsgBar.png")));
  const char* close_names[3] = {"MsgboxClose.png", "MsgboxClose1.png", "MsgboxClose2.png"};
  const char* face_names[3] = {"Normalbtn.bmp", "Normalbtn1.bmp", "Normalbtn2.bmp"};
  for (int k = 0; k < 3; ++k) {
    ok &= Save(BlueClose(k), blue.filePath(QString::fromLatin1(close_names[k])));
    ok &= Save(BlueButtonFace(k), blue.filePath(QString::fromLatin1(face_names[k])));
  }
  ok &= Save(BlueQuestion(), blue.filePath(QStringLiteral("Question.png")));
  ok &= SaveGif(WaitingAnimation(), blue.filePath(QStringLiteral("Waiting.gif")));

  // The main window's pictures: beside the program, in the blue skin, and in skin 1 (graphite
  // and green, the second skin).
  ok &= DrawLoginAndSplash(QDir(out.filePath(QStringLiteral(".."))));
  const MainSkinColors blue_colors{QColor(56, 112, 176), QColor(86, 160, 226), QColor(244, 248, 252)};
  const MainSkinColors graphite{QColor(44, 48, 54), QColor(64, 160, 110), QColor(214, 236, 222)};
  const QDir second(out.filePath(QStringLiteral("1")));
  for (const auto& [folder, colors] : {std::pair{blue, blue_colors}, std::pair{second, graphite}}) {
    ok &= DrawMainWindowSkin(folder, colors);
    ok &= DrawSkinIcons(folder, colors);
    ok &= DrawPtzFaces(folder, colors);
  }
  return ok ? 0 : 1;
}
