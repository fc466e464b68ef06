// The per-thread text engine: FreeType faces, fontconfig matching, HarfBuzz shaping and ICU
// bidirectional runs.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_MULTIPLE_MASTERS_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "text_engine.hpp"
#include "text_util.hpp"

namespace orvane::canvas::detail {

struct Face {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  float upem = 1000;
  float ascender = 0, descender = 0;                  // font units, y up
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // memory faces read from here
  std::unordered_map<uint32_t, Path> outlines;        // font units, y down
  std::unordered_map<uint32_t, std::optional<std::array<float, 4>>> boxes;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }
  bool has_char(uint32_t cp) const { return FT_Get_Char_Index(ft, cp) != 0; }
};

namespace {

void fc_init() {
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
}

struct FaceSource {
  std::string file;  // empty for a registered font
  int index = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  std::string key() const {
    return file.empty() ? "mem:" + std::to_string(reinterpret_cast<uintptr_t>(bytes.get()))
                        : "file:" + file + "#" + std::to_string(index);
  }
};

// fontconfig's choice for a family (or a character), with the family checked when asked.
std::optional<FaceSource> fc_match(const std::string& family, int32_t weight, Slant slant,
                                   bool require_family, uint32_t codepoint = 0) {
  fc_init();
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(std::clamp(weight, 1, 1000)));
  FcPatternAddInteger(p, FC_SLANT, slant == Slant::italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
  if (codepoint) {
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, codepoint);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcCharSetDestroy(cs);
  }
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  FcPatternDestroy(p);
  if (!m) return std::nullopt;
  std::optional<FaceSource> out;
  bool ok = true;
  if (require_family) {
    ok = false;
    FcChar8* f = nullptr;
    for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &f) == FcResultMatch; ++i)
      if (ascii_iequal(reinterpret_cast<const char*>(f), family)) ok = true;
  }
  if (ok && codepoint) {
    FcCharSet* cs = nullptr;
    ok = FcPatternGetCharSet(m, FC_CHARSET, 0, &cs) == FcResultMatch &&
         FcCharSetHasChar(cs, codepoint);
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (ok && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    out = FaceSource{reinterpret_cast<const char*>(file), index, nullptr};
  }
  FcPatternDestroy(m);
  return out;
}

struct Engine {
  FT_Library lib = nullptr;
  uint64_t generation = ~uint64_t(0);
  std::unordered_map<std::string, std::shared_ptr<Face>> faces;     // by source (and size axis)
  std::unordered_map<std::string, std::shared_ptr<Face>> resolved;  // by font spec
  std::unordered_map<uint64_t, std::shared_ptr<Face>> fallbacks;    // by character and style
  hb_buffer_t* buffer = nullptr;

  Engine() {
    FT_Init_FreeType(&lib);
    buffer = hb_buffer_create();
  }
  ~Engine() {
    hb_buffer_destroy(buffer);
    fallbacks.clear();
    resolved.clear();
    faces.clear();
    FT_Done_FreeType(lib);
  }

  std::shared_ptr<Face> open(const FaceSource& src, float size) {
    std::string key = src.key();
    auto it = faces.find(key);
    if (it != faces.end() && !it->second) return nullptr;
    std::shared_ptr<Face> face = it != faces.end() ? it->second : nullptr;
    if (!face) {
      face = std::make_shared<Face>();
      FT_Error err = src.file.empty() ? FT_New_Memory_Face(lib, src.bytes->data(),
                                                           FT_Long(src.bytes->size()), 0, &face->ft)
                                      : FT_New_Face(lib, src.file.c_str(), src.index, &face->ft);
      if (err || !face->ft || !FT_IS_SCALABLE(face->ft)) {
        if (!err && face->ft) {
          FT_Done_Face(face->ft);
          face->ft = nullptr;
        }
        faces[key] = nullptr;
        return nullptr;
      }
      face->bytes = src.bytes;
      hb_face_t* hf = hb_ft_face_create_referenced(face->ft);
      face->hb = hb_font_create(hf);
      hb_face_destroy(hf);
      face->upem = float(face->ft->units_per_EM ? face->ft->units_per_EM : 1000);
      hb_font_set_scale(face->hb, int(face->upem), int(face->upem));
      hb_font_extents_t ext{};
      hb_font_get_h_extents(face->hb, &ext);
      face->ascender = float(ext.ascender);
      face->descender = float(ext.descender);
      faces[key] = face;
    }
    return with_optical_size(face, key, size);
  }

  // A face with an optical-size axis is set to the font size, clamped to the axis.
  std::shared_ptr<Face> with_optical_size(const std::shared_ptr<Face>& face, const std::string& key,
                                          float size) {
    if (!FT_HAS_MULTIPLE_MASTERS(face->ft)) return face;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face->ft, &mm) || !mm) return face;
    int axis = -1;
    for (FT_UInt i = 0; i < mm->num_axis; ++i)
      if (mm->axis[i].tag == FT_MAKE_TAG('o', 'p', 's', 'z')) axis = int(i);
    if (axis < 0) {
      FT_Done_MM_Var(lib, mm);
      return face;
    }
    const double lo = mm->axis[axis].minimum / 65536.0, hi = mm->axis[axis].maximum / 65536.0;
    const float value = float(std::clamp<double>(size, lo, hi));
    const std::string sized = key + "@opsz=" + std::to_string(value);
    auto it = faces.find(sized);
    if (it != faces.end()) {
      FT_Done_MM_Var(lib, mm);
      return it->second ? it->second : face;
    }
    // A face of its own, since the axis position is state of the FreeType face.
    auto copy = std::make_shared<Face>();
    FT_Error err = face->bytes ? FT_New_Memory_Face(lib, face->bytes->data(),
                                                    FT_Long(face->bytes->size()), 0, &copy->ft)
                               : FT_New_Face(lib, key.substr(5, key.rfind('#') - 5).c_str(),
                                             std::stoi(key.substr(key.rfind('#') + 1)), &copy->ft);
    if (err) {
      FT_Done_MM_Var(lib, mm);
      faces[sized] = nullptr;
      return face;
    }
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt i = 0; i < mm->num_axis; ++i) coords[i] = mm->axis[i].def;
    coords[size_t(axis)] = FT_Fixed(value * 65536.0);
    FT_Set_Var_Design_Coordinates(copy->ft, mm->num_axis, coords.data());
    FT_Done_MM_Var(lib, mm);
    copy->bytes = face->bytes;
    hb_face_t* hf = hb_ft_face_create_referenced(copy->ft);
    copy->hb = hb_font_create(hf);
    hb_face_destroy(hf);
    copy->upem = face->upem;
    hb_font_set_scale(copy->hb, int(copy->upem), int(copy->upem));
    const hb_variation_t var{HB_TAG('o', 'p', 's', 'z'), value};
    hb_font_set_variations(copy->hb, &var, 1);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(copy->hb, &ext);
    copy->ascender = float(ext.ascender);
    copy->descender = float(ext.descender);
    faces[sized] = copy;
    return copy;
  }

  void check_generation() {
    const uint64_t g = registry_generation();
    if (g != generation) {
      resolved.clear();
      faces.clear();
      generation = g;
    }
  }

  std::shared_ptr<Face> resolve(const FontSpec& spec) {
    check_generation();
    std::string key;
    for (const auto& f : spec.families) key += f + '\x1f';
    uint32_t size_bits;
    std::memcpy(&size_bits, &spec.size, 4);
    key += std::to_string(size_bits) + '/' + std::to_string(spec.weight) + '/' +
           std::to_string(int(spec.slant));
    auto it = resolved.find(key);
    if (it != resolved.end()) return it->second;
    std::shared_ptr<Face> face;
    for (const std::string& family : spec.families) {
      if (auto bytes = find_registered(family)) face = open(FaceSource{"", 0, bytes}, spec.size);
      if (!face) {
        if (auto src = fc_match(family, spec.weight, spec.slant, true))
          face = open(*src, spec.size);
      }
      if (!face) {
        // The platform names the aliases stand for, read as this system's generic families.
        const char* generic = family == "Times"                ? "serif"
                              : family == "Menlo"              ? "monospace"
                              : family == ".AppleSystemUIFont" ? "sans-serif"
                                                               : nullptr;
        if (generic)
          if (auto src = fc_match(generic, spec.weight, spec.slant, false))
            face = open(*src, spec.size);
      }
      if (face) break;
    }
    if (!face)
      if (auto src = fc_match("sans-serif", spec.weight, spec.slant, false))
        face = open(*src, spec.size);
    resolved[key] = face;
    return face;
  }

  std::shared_ptr<Face> fallback(uint32_t cp, const FontSpec& spec) {
    const uint64_t key =
        uint64_t(cp) | uint64_t(uint32_t(spec.weight)) << 21 | uint64_t(spec.slant) << 40;
    auto it = fallbacks.find(key);
    if (it != fallbacks.end()) return it->second;
    std::shared_ptr<Face> face;
    if (auto src = fc_match("sans-serif", spec.weight, spec.slant, false, cp))
      face = open(*src, spec.size);
    if (face && !face->has_char(cp)) face = nullptr;
    fallbacks[key] = face;
    return face;
  }
};

Engine& engine() {
  thread_local Engine e;
  return e;
}

std::vector<uint32_t> decode_utf8(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  const auto u = [&](size_t k) { return uint32_t(static_cast<unsigned char>(s[k])); };
  while (i < s.size()) {
    const uint32_t c = u(i);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    auto cont = [&](size_t k) { return k < s.size() && (u(k) & 0xC0) == 0x80; };
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
      cp = (c & 0x1F) << 6 | (u(i + 1) & 0x3F), n = 2;
    } else if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
      cp = (c & 0x0F) << 12 | (u(i + 1) & 0x3F) << 6 | (u(i + 2) & 0x3F), n = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    } else if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = (c & 0x07) << 18 | (u(i + 1) & 0x3F) << 12 | (u(i + 2) & 0x3F) << 6 | (u(i + 3) & 0x3F),
      n = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

struct BidiRun {
  size_t start, len;
  bool rtl;
};

// Runs in visual order for a left-to-right paragraph.
std::vector<BidiRun> bidi_runs(const std::vector<uint32_t>& cps) {
  const bool needs = std::any_of(cps.begin(), cps.end(), [](uint32_t c) { return c >= 0x590; });
  if (!needs) return {BidiRun{0, cps.size(), false}};
  std::vector<UChar> u16;
  std::vector<size_t> cp_of;  // UTF-16 unit → code point index
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t c = cps[i];
    if (c >= 0x10000) {
      u16.push_back(UChar(0xD800 + ((c - 0x10000) >> 10)));
      u16.push_back(UChar(0xDC00 + ((c - 0x10000) & 0x3FF)));
      cp_of.push_back(i), cp_of.push_back(i);
    } else {
      u16.push_back(UChar(c));
      cp_of.push_back(i);
    }
  }
  cp_of.push_back(cps.size());
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(int32_t(u16.size()), 0, &status);
  ubidi_setPara(bidi, u16.data(), int32_t(u16.size()), UBIDI_LTR, nullptr, &status);
  std::vector<BidiRun> runs;
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  for (int32_t r = 0; U_SUCCESS(status) && r < count; ++r) {
    int32_t start = 0, len = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(bidi, r, &start, &len);
    const size_t a = cp_of[size_t(start)], b = cp_of[size_t(start + len)];
    runs.push_back(BidiRun{a, b - a, dir == UBIDI_RTL});
  }
  ubidi_close(bidi);
  if (runs.empty()) runs.push_back(BidiRun{0, cps.size(), false});
  return runs;
}

// Characters that go with the font of the one before them.
bool clings(uint32_t cp) {
  const int8_t cat = int8_t(u_charType(UChar32(cp)));
  return cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_COMBINING_SPACING_MARK ||
         cp == 0x200D || cp == 0x200C || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xE0100 && cp <= 0xE01EF);
}

int outline_move(const FT_Vector* to, void* user) {
  static_cast<Path*>(user)->move_to(Pt{float(to->x), float(-to->y)});
  return 0;
}
int outline_line(const FT_Vector* to, void* user) {
  static_cast<Path*>(user)->line_to(Pt{float(to->x), float(-to->y)});
  return 0;
}
int outline_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<Path*>(user)->quad_to(Pt{float(c->x), float(-c->y)}, Pt{float(to->x), float(-to->y)});
  return 0;
}
int outline_cubic(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* user) {
  static_cast<Path*>(user)->cubic_to(Pt{float(a->x), float(-a->y)}, Pt{float(b->x), float(-b->y)},
                                     Pt{float(to->x), float(-to->y)});
  return 0;
}

bool load_unscaled(Face& face, uint32_t glyph) {
  return FT_Load_Glyph(face.ft, glyph,
                       FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP |
                           FT_LOAD_IGNORE_TRANSFORM) == 0 &&
         face.ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

const Path& glyph_outline(Face& face, uint32_t glyph) {
  auto it = face.outlines.find(glyph);
  if (it != face.outlines.end()) return it->second;
  Path p;
  if (load_unscaled(face, glyph)) {
    static const FT_Outline_Funcs funcs{
        outline_move, outline_line, outline_conic, outline_cubic, 0, 0};
    FT_Outline_Decompose(&face.ft->glyph->outline, &funcs, &p);
    // Outlines close every contour.
    Path closed;
    bool open = false;
    size_t k = 0;
    for (Verb v : p.verbs()) {
      const auto& pts = p.points();
      switch (v) {
        case Verb::move:
          if (open) closed.close();
          closed.move_to(pts[k++]);
          open = true;
          break;
        case Verb::line:
          closed.line_to(pts[k++]);
          break;
        case Verb::quad:
          closed.quad_to(pts[k], pts[k + 1]), k += 2;
          break;
        case Verb::cubic:
          closed.cubic_to(pts[k], pts[k + 1], pts[k + 2]), k += 3;
          break;
        case Verb::close:
          closed.close(), open = false;
          break;
      }
    }
    if (open) closed.close();
    p = std::move(closed);
  }
  return face.outlines.emplace(glyph, std::move(p)).first->second;
}

const std::optional<std::array<float, 4>>& glyph_box(Face& face, uint32_t glyph) {
  auto it = face.boxes.find(glyph);
  if (it != face.boxes.end()) return it->second;
  std::optional<std::array<float, 4>> box;
  if (load_unscaled(face, glyph) && face.ft->glyph->outline.n_points > 0) {
    FT_BBox b;
    FT_Outline_Get_BBox(&face.ft->glyph->outline, &b);
    if (b.xMax > b.xMin || b.yMax > b.yMin)
      box = std::array<float, 4>{float(b.xMin), float(-b.yMax), float(b.xMax), float(-b.yMin)};
  }
  return face.boxes.emplace(glyph, box).first->second;
}

}  // namespace

bool font_bytes_usable(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) return false;
  FT_Face face = nullptr;
  const bool ok = FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face) == 0 &&
                  FT_IS_SCALABLE(face) && face->num_glyphs > 0;
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return ok;
}

ShapedText shape_text(std::string_view text, const FontSpec& spec) {
  Engine& e = engine();
  ShapedText out;
  std::shared_ptr<Face> primary = e.resolve(spec);
  if (!primary) return out;
  out.has_font = true;
  const float size = spec.size;
  out.ascent = -primary->ascender * size / primary->upem;
  out.descent = -primary->descender * size / primary->upem;
  if (text.empty()) return out;

  const std::vector<uint32_t> cps = decode_utf8(text);
  // The face of every character: the resolved face when it has the glyph, else a fallback.
  std::vector<Face*> face_of(cps.size());
  std::vector<std::shared_ptr<Face>> keep;
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t cp = cps[i];
    Face* f = primary.get();
    if (!primary->has_char(cp)) {
      if (i > 0 && clings(cp)) {
        f = face_of[i - 1];
      } else if (auto fb = e.fallback(cp, spec)) {
        f = fb.get();
        keep.push_back(std::move(fb));
      }
    }
    face_of[i] = f;
  }

  float pen = 0;
  auto shape_piece = [&](size_t start, size_t len, bool rtl) {
    Face* f = face_of[start];
    hb_buffer_t* buf = e.buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, cps.data(), int(cps.size()), unsigned(start), int(len));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f->hb, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    GlyphRun run;
    for (const auto& k : keep)
      if (k.get() == f) run.face = k;
    if (!run.face) run.face = primary;
    run.scale = size / f->upem;
    run.glyphs.reserve(n);
    run.positions.reserve(n);
    for (unsigned g = 0; g < n; ++g) {
      run.glyphs.push_back(info[g].codepoint);
      run.positions.push_back(Pt{pen + pos[g].x_offset * run.scale, -pos[g].y_offset * run.scale});
      pen += pos[g].x_advance * run.scale;
    }
    out.runs.push_back(std::move(run));
  };

  for (const BidiRun& br : bidi_runs(cps)) {
    // Pieces of one face, in logical order; right-to-left runs place them from the end.
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t s = br.start;
    for (size_t i = br.start + 1; i <= br.start + br.len; ++i) {
      if (i == br.start + br.len || face_of[i] != face_of[s]) {
        pieces.emplace_back(s, i - s);
        s = i;
      }
    }
    if (br.rtl) std::reverse(pieces.begin(), pieces.end());
    for (const auto& [ps, pl] : pieces) shape_piece(ps, pl, br.rtl);
  }
  out.width = pen;
  return out;
}

void append_outlines(const ShapedText& text, float ox, float oy, const Transform& t, Path& out) {
  for (const GlyphRun& run : text.runs) {
    for (size_t g = 0; g < run.glyphs.size(); ++g) {
      const Path& o = glyph_outline(*run.face, run.glyphs[g]);
      const float bx = ox + run.positions[g].x, by = oy + run.positions[g].y, k = run.scale;
      auto m = [&](Pt p) {
        const float x = bx + p.x * k, y = by + p.y * k;
        return Pt{t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f};
      };
      size_t i = 0;
      const auto& pts = o.points();
      for (Verb v : o.verbs()) {
        switch (v) {
          case Verb::move:
            out.move_to(m(pts[i++]));
            break;
          case Verb::line:
            out.line_to(m(pts[i++]));
            break;
          case Verb::quad:
            out.quad_to(m(pts[i]), m(pts[i + 1])), i += 2;
            break;
          case Verb::cubic:
            out.cubic_to(m(pts[i]), m(pts[i + 1]), m(pts[i + 2])), i += 3;
            break;
          case Verb::close:
            out.close();
            break;
        }
      }
    }
  }
}

std::optional<std::array<float, 4>> ink_bounds(const ShapedText& text) {
  std::optional<std::array<float, 4>> u;
  for (const GlyphRun& run : text.runs) {
    for (size_t g = 0; g < run.glyphs.size(); ++g) {
      const auto& b = glyph_box(*run.face, run.glyphs[g]);
      if (!b) continue;
      const float k = run.scale, px = run.positions[g].x, py = run.positions[g].y;
      const std::array<float, 4> r{px + (*b)[0] * k, py + (*b)[1] * k, px + (*b)[2] * k,
                                   py + (*b)[3] * k};
      if (!u)
        u = r;
      else
        u = std::array<float, 4>{std::min((*u)[0], r[0]), std::min((*u)[1], r[1]),
                                 std::max((*u)[2], r[2]), std::max((*u)[3], r[3])};
    }
  }
  return u;
}

}  // namespace orvane::canvas::detail
