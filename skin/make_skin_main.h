#pragma once
// The main window's pictures that make_skin draws (make_skin_main.cpp).

#include <QColor>
#include <QDir>

// Beside the program (the parent of the skin folder): the title picture appname.png,
// appname_cht.png and appname_en.png (240 x 36, the window's top bar and the login dialog), the
// login dialog's background LoginBack.png (598 x 380) and the start-up splash pictures QVT.jpg,
// QVT_cht.jpg and QVT_en.jpg (480 x 270). False when a file could not be written.
bool DrawLoginAndSplash(const QDir& ProgramFolder);

// The colours of a main-window skin's pictures.
struct MainSkinColors {
  QColor Bar;     // the top bar and button faces
  QColor Accent;  // hover and pressed faces, frames
  QColor Glyph;   // the pictograms
};

// Into a skin folder: the top bar's picture buttons (Ulogin, lock, mini, max1, max2, close, Help
// at 26 x 21; preview, setup, player, splitter, record, alarm, FindCam, tools, shutdown at
// 64 x 40; btnSplit at 120 x 5), each as base.png, base1.png (hovered), base2.png (pressed), and
// max1_1/max1_2, max2_1/max2_2; tbs_1.bmp..tbs_3.bmp (tab faces, 72 x 24), NBar_1.bmp..NBar_3.bmp
// (the settings hub's side-bar faces, 150 x 26), ptzback.png (the PTZ
// panel, 210 x 190), Navigation_tb.bmp (the tree header, 222 x 26), topback.jpg (the top bar,
// 1920 x 40), and the tool-bar glyphs ico/45.bmp, 21.bmp, 25.bmp, 43.bmp, 40.bmp, 39.bmp (16 x 16).
bool DrawMainWindowSkin(const QDir& SkinFolder, const MainSkinColors& Colors);

// Into a skin folder's ico/: the icons of the window's image lists (16 x 16; the device symbols
// 24 x 24, the e-map's node size): the device tree's
// 500, 501, 504, 505, 506 (root, layer, device, offline device, camera) with the camera-group
// tree's 503 (group), the event list's 2000..2002, the actions' 12..17, 21, 25, 39, 40, 43, 45,
// the cruise dialog's tool bar 7000..7006, and the colour page's Brightness.png, Contrast.png,
// Saturation.png and Hue.png.
bool DrawSkinIcons(const QDir& SkinFolder, const MainSkinColors& Colors);

// Into a skin folder: the PTZ panel's button faces: ptzAuto, ptzAdd, ptzDel, ptzBase, ptzAdv,
// ptzSpeed (base, base1 hovered, base2 pressed) and the eight directions Up, Down, left, right,
// leftup, leftdown, rightup, Rightdown (1 idle, 2 pressed).
bool DrawPtzFaces(const QDir& SkinFolder, const MainSkinColors& Colors);
