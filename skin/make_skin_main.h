#pragma once
// The main window's pictures that make_skin draws (make_skin_main.cpp).

#include <QDir>

// Beside the program (the parent of the skin folder): the login dialog's background
// LoginBack.png (598 x 380) and the start-up splash pictures QVT.jpg, QVT_cht.jpg and QVT_en.jpg
// (480 x 270). False when a file could not be written.
bool DrawLoginAndSplash(const QDir& ProgramFolder);
