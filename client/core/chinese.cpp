/*
 * Converts UTF-8 text through one OpenCC handle shared by the whole process, opened at the first
 * non-empty conversion and used only under its lock. If opening or converting fails, the caller
 * gets its text back unchanged.
 */
#include "client/core/chinese.h"

#include <opencc/opencc.h>

#include <cstdlib>
#include <mutex>

#include "compat/debug.h"

namespace corvel {
namespace {

std::mutex g_opencc_lock;
opencc_t g_opencc = reinterpret_cast<opencc_t>(-1);  // guarded by g_opencc_lock; opened on first use

}  // namespace

bool IsTraditionalChineseSystem() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides alone: LC_ALL=en_US with LANG=zh_TW
    // gives false, while zh_TW.UTF-8 matches by its prefix.
    if (value != nullptr && *value != '\0') return std::string(value).rfind("zh_TW", 0) == 0;
  }
  return false;
}

bool TraditionalChineseUI = IsTraditionalChineseSystem();

std::string ToTraditionalChinese(const std::string& text) {
  if (text.empty()) return text;
  std::lock_guard<std::mutex> hold(g_opencc_lock);
  if (g_opencc == reinterpret_cast<opencc_t>(-1)) {
    g_opencc = opencc_open(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
    // A failed open leaves the handle at -1, so the next call tries again.
    if (g_opencc == reinterpret_cast<opencc_t>(-1)) {
      compat::OutputDebugString("chinese: OpenCC could not open its s2t configuration");
      return text;
    }
  }
  char* converted = opencc_convert_utf8(g_opencc, text.data(), text.size());
  if (converted == nullptr) return text;
  std::string out(converted);
  opencc_convert_utf8_free(converted);
  return out;
}

std::string LocalizeChineseText(const std::string& text) {
  return TraditionalChineseUI ? ToTraditionalChinese(text) : text;
}

}  // namespace corvel
