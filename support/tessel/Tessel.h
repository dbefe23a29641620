#pragma once
// Tessel.dll: one modal dialog for choosing a file or a folder, with a file-type filter and an
// optional picture preview.
//
// Calling: on the caller's GUI thread (a QApplication must exist; elsewhere the result is FALSE
// and nothing shows); the dialog runs its own modal loop and returns when the user closes it. No
// exception leaves an export.
// ParentWnd is the compat window handle of the caller's widget (compat/qt WidgetHandle; 0: no
// owner). A value that is no live widget's handle gives FALSE at once, with Dest untouched.
// Filter: pairs "description|pattern|description|pattern..." in GB2312, such as
//   "所有文件|*.*" or "Pictures|*.BMP;*.JPG|All|*.*"; null: "all files|*.*" for SelectPathFileEx,
//   "所有文件|*.*" for the other two.
// InitialFile is accepted and not used.
// Dest receives the chosen item's full path in GB2312 with its terminating zero; it must hold
//   260 bytes. A path that needs more than 259 bytes (or that GB2312 cannot write) is refused:
//   the result is FALSE and Dest is left as it was. Dest is also left alone on Cancel.
// Result: TRUE when the user chose OK and the path was written.

#include <cstdint>

#include "compat/types.h"

inline constexpr int kTesselDestSize = 260;  // bytes the caller's Dest holds, with the zero

extern "C" {
// Language 0: English texts; any other value: Chinese. Advanced nonzero: the preview is shown.
COMPAT_EXPORT BOOL COMPAT_STDCALL SelectPathFileEx(HWND ParentWnd, const char* Filter, const char* InitialFile,
                                                   BOOL Advanced, char* Dest, int32_t Language);
// As SelectPathFileEx with Language 1.
COMPAT_EXPORT BOOL COMPAT_STDCALL SelectPathFile(HWND ParentWnd, const char* Filter, const char* InitialFile,
                                                 BOOL Advanced, char* Dest);
// As SelectPathFileEx with Language 1 and the preview hidden.
COMPAT_EXPORT BOOL COMPAT_STDCALL GetPictureFileName(HWND ParentWnd, const char* Filter, char* Dest);
}
