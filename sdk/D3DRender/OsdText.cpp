/*
 * Draws a line of text with a one-pixel shadow into a 32-bit picture, using fontconfig to find the
 * font file and FreeType to render the glyphs. DrawOsdText turns the UTF-16 text into code points,
 * fetches their glyphs from one process-wide FontCache and blends them in two passes. The cache's
 * lock covers finding faces and rendering; the blending runs outside it on shared, constant
 * glyphs, so threads can draw into different pictures at the same time.
 */
#include "sdk/D3DRender/OsdText.h"

#include <fontconfig/fontconfig.h>
#include <freetype/freetype.h>
#include <ft2build.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace d3drender {
namespace {

constexpr size_t kMaxGlyphs = 8192;  // the cache is cleared when it would grow beyond

// A rendered character, not changed once cached. One left at its defaults has no pixels and no
// advance, and stands for a character the face cannot draw.
struct Glyph {
  int left = 0;     // from the pen position to the bitmap's left edge
  int top = 0;      // from the baseline up to the bitmap's top row
  int advance = 0;  // pixels to the next pen position
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> alpha;  // width × rows coverage values
};
using GlyphPtr = std::shared_ptr<const Glyph>;

// Encodes the face name for fontconfig, which takes UTF-8. For example U+00E9 becomes C3 A9, and
// U+5B8B becomes E5 AE 8B.
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The UTF-16 text as code points (an unpaired surrogate becomes U+FFFD).
std::vector<char32_t> CodePoints(std::u16string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The length is tested before the next unit is read, so a high surrogate at the very end falls
    // through to the U+FFFD branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00, for example, gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// An FT_Face carries its current pixel size and a single glyph slot, both overwritten by the next
// use. The lock must therefore be held from setting the size until the last glyph has been copied
// out.
class FontCache {
 public:
  // The glyphs of the text at the pixel height, and the face's ascender; false without a face.
  bool Glyphs(const std::string& family, int pixelHeight, const std::vector<char32_t>& text,
              std::vector<GlyphPtr>* glyphs, int* ascender) {
    std::lock_guard guard(lock_);
    FT_Face face = Face(family);
    // Heights share one face, so the size is set again on each call; width 0 means the same as the
    // height.
    if (face == nullptr || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight)) != 0) return false;
    *ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    for (char32_t c : text) {
      const auto key = std::make_tuple(family, pixelHeight, c);
      auto it = glyphs_.find(key);
      if (it == glyphs_.end()) {
        // Clearing drops just the map's references: glyphs already handed out, even earlier in
        // this same text, live on through their shared pointers.
        if (glyphs_.size() >= kMaxGlyphs) glyphs_.clear();
        it = glyphs_.emplace(key, Render(face, c)).first;
      }
      glyphs->push_back(it->second);
    }
    return true;
  }

 private:
  // guarded by lock_
  FT_Face Face(const std::string& family) {
    // A stored nullptr is a valid answer here, meaning that the family was tried before and gave
    // no face.
    auto it = faces_.find(family);
    if (it != faces_.end()) return it->second;
    FT_Face face = nullptr;
    if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    const std::string file = MatchFile(family);
    if (library_ != nullptr && !file.empty() && FT_New_Face(library_, file.c_str(), 0, &face) != 0) face = nullptr;
    faces_.emplace(family, face);  // a failure is remembered too: no second search per picture
    return face;
  }

  // Returns the file of the closest installed match in bold, or an empty string. Both substitution
  // calls have to come before FcFontMatch, which expects a completed pattern.
  static std::string MatchFile(const std::string& family) {
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return file;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
        file = reinterpret_cast<const char*>(path);
      // path points into match, so the copy into file has to be made before this.
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
  }

  static GlyphPtr Render(FT_Face face, char32_t c) {
    auto glyph = std::make_shared<Glyph>();
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) return glyph;  // drawn as nothing
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph->left = slot->bitmap_left;
    glyph->top = slot->bitmap_top;
    // FreeType gives the advance in 64ths of a pixel: 640 becomes 10.
    glyph->advance = static_cast<int>(slot->advance.x >> 6);
    // Any other pixel layout is not copied, but the advance is already set, so the character
    // leaves a gap and the text after it keeps its place.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return glyph;
    glyph->width = static_cast<int>(bitmap.width);
    glyph->rows = static_cast<int>(bitmap.rows);
    glyph->alpha.resize(static_cast<size_t>(glyph->width) * static_cast<size_t>(glyph->rows));
    // Copied row by row because pitch, the distance between rows in the slot, can be larger than
    // the width.
    for (int r = 0; r < glyph->rows; ++r)
      std::copy_n(bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch, glyph->width,
                  glyph->alpha.begin() + static_cast<ptrdiff_t>(r) * glyph->width);
    return glyph;
  }

  std::mutex lock_;
  FT_Library library_ = nullptr;                                       // guarded by lock_
  std::map<std::string, FT_Face> faces_;                               // guarded by lock_
  std::map<std::tuple<std::string, int, char32_t>, GlyphPtr> glyphs_;  // guarded by lock_
};

// Never destroyed: renderers may draw from threads that outlive static destruction.
FontCache& Fonts() {
  static auto* cache = new FontCache;
  return *cache;
}

// Mixes value into the three colour bytes by the glyph's coverage and leaves the fourth byte
// alone. x and y are the bitmap's top left corner and may lie outside the picture; pixels that
// fall outside are skipped.
void Blend(uint8_t* rgb32, int stride, int width, int height, const Glyph& g, int x, int y, uint8_t value) {
  for (int r = 0; r < g.rows; ++r) {
    const int py = y + r;
    if (py < 0 || py >= height) continue;
    uint8_t* row = rgb32 + static_cast<ptrdiff_t>(py) * stride;
    for (int c = 0; c < g.width; ++c) {
      const int px = x + c;
      const int a = g.alpha[static_cast<size_t>(r) * g.width + c];
      if (px < 0 || px >= width || a == 0) continue;
      uint8_t* p = row + 4 * px;
      // Adding 127 rounds to the nearest: 100 under white at coverage 128 gives (12700 + 32640 +
      // 127) / 255 = 178. Full coverage yields exactly value.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((p[k] * (255 - a) + value * a + 127) / 255);
    }
  }
}

}  // namespace

// x and y are the top left of the text line, not its baseline. On false the picture has not been
// touched.
bool DrawOsdText(uint8_t* rgb32, int stride, int width, int height, std::u16string_view face, int pixelHeight, int x,
                 int y, std::u16string_view text) {
  if (rgb32 == nullptr || width < 1 || height < 1 || pixelHeight < 1) return false;
  const std::vector<char32_t> points = CodePoints(text);
  std::vector<GlyphPtr> glyphs;
  int ascender = 0;
  if (!Fonts().Glyphs(Utf8(face), pixelHeight, points, &glyphs, &ascender)) return false;
  const int baseline = y + ascender;
  // The whole shadow is drawn before any text; done glyph by glyph, a shadow could darken the
  // letter before it.
  for (int pass = 0; pass < 2; ++pass) {  // the shadow first, then the text over it
    int pen = x;
    for (const GlyphPtr& g : glyphs) {
      const int gx = pen + g->left + (pass == 0 ? 1 : 0);
      const int gy = baseline - g->top + (pass == 0 ? 1 : 0);
      Blend(rgb32, stride, width, height, *g, gx, gy, pass == 0 ? 0 : 255);
      pen += g->advance;
      // Nothing further right would be visible. pen leaves out the shadow's offset, so both passes
      // stop at the same glyph.
      if (pen >= width) break;
    }
  }
  return true;
}

}  // namespace d3drender
