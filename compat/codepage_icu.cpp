#include <unicode/ucnv.h>

#include <memory>

#include "compat/codepage.h"

namespace compat {
namespace {
const char* ConverterName(CodePage page) {
  return page == CodePage::kBig5 ? "windows-950" : "windows-936";
}

// Converts between two ICU converters; substitutions are counted through the callbacks' status.
std::string Convert(const char* to, const char* from, std::string_view in, bool* lossless) {
  if (lossless != nullptr) *lossless = true;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* src = ucnv_open(from, &status);
  UConverter* dst = ucnv_open(to, &status);
  std::string out;
  if (U_SUCCESS(status)) {
    // Detect substitution by converting with the STOP callback first; fall back to substitution.
    bool exact = true;
    // Four bytes per input byte hold any result; the buffer is not cleared (it is written before read).
    const size_t capacity = in.size() * 4 + 16;
    std::unique_ptr<char[]> buf(new char[capacity]);
    for (int attempt = 0; attempt < 2; ++attempt) {
      status = U_ZERO_ERROR;
      if (attempt == 0) {
        ucnv_setToUCallBack(src, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(dst, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      } else {
        ucnv_setToUCallBack(src, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(dst, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        if (std::string_view(to) != "UTF-8") ucnv_setSubstChars(dst, "?", 1, &status);
      }
      ucnv_reset(src);
      ucnv_reset(dst);
      char* target = buf.get();
      const char* source = in.data();
      ucnv_convertEx(dst, src, &target, buf.get() + capacity, &source, in.data() + in.size(), nullptr, nullptr, nullptr,
                     nullptr, true, true, &status);
      if (U_SUCCESS(status)) {
        out.assign(buf.get(), target);
        break;
      }
      exact = false;
    }
    if (lossless != nullptr) *lossless = exact;
  }
  if (src != nullptr) ucnv_close(src);
  if (dst != nullptr) ucnv_close(dst);
  return out;
}
}  // namespace

std::string ConvertToUtf8(std::string_view bytes, CodePage page) {
  return Convert("UTF-8", ConverterName(page), bytes, nullptr);
}

std::string ConvertFromUtf8(std::string_view utf8, CodePage page, bool* lossless) {
  return Convert(ConverterName(page), "UTF-8", utf8, lossless);
}

}  // namespace compat
