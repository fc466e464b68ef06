#include "orvane/canvas/canvas2d.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "canvas_impl.hpp"
#include "draw.hpp"
#include "orvane/base/log.hpp"
#include "text_engine.hpp"

namespace orvane::canvas {

using detail::Path;
using detail::Pt;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegPerRad = 57.29577951308232;

bool finite(std::initializer_list<double> vs) {
  for (double v : vs)
    if (!std::isfinite(v)) return false;
  return true;
}

bool finite(const Transform& t) {
  return finite({t.a, t.b, t.c, t.d, t.e, t.f});
}
bool finite(Pt p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// current × m: m applies to points first.
Transform concat(const Transform& t, const Transform& m) {
  return Transform{t.a * m.a + t.c * m.b, t.b * m.a + t.d * m.b,       t.a * m.c + t.c * m.d,
                   t.b * m.c + t.d * m.d, t.a * m.e + t.c * m.f + t.e, t.b * m.e + t.d * m.f + t.f};
}

float clamp_unit(double v) {
  return float(std::clamp(v, 0.0, 1.0));
}

}  // namespace

// ---- Image ----

Image::Data::~Data() {
  if (surface) cairo_surface_destroy(surface);
}
Image::Image(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
int32_t Image::width() const {
  return data_ ? data_->width : 0;
}
int32_t Image::height() const {
  return data_ ? data_->height : 0;
}
uint64_t Image::id() const {
  return data_ ? data_->id : 0;
}

uint64_t next_image_id() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- Impl ----

Canvas2d::Impl::Impl(int32_t w, int32_t h, ColorType t)
    : width(std::max(w, 1)), height(std::max(h, 1)), type(t) {
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    log::warn("orvane::canvas", "could not make a canvas surface of {} x {}; using 1 x 1", width,
              height);
    cairo_surface_destroy(surface);
    width = height = 1;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  }
  cr = cairo_create(surface);
}

Canvas2d::Impl::~Impl() {
  discard_recording();
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void Canvas2d::Impl::discard_recording() {
  if (rec_cr) cairo_destroy(rec_cr);
  if (rec_surface) cairo_surface_destroy(rec_surface);
  rec_cr = nullptr;
  rec_surface = nullptr;
  rec_depth = 0;
  rec_nested = false;
}

void Canvas2d::Impl::recover() {
  for (cairo_t** c : {&cr, &rec_cr}) {
    if (!*c || cairo_status(*c) == CAIRO_STATUS_SUCCESS) continue;
    log::warn("orvane::canvas", "drawing context failed ({}) and was renewed; clips are dropped",
              cairo_status_to_string(cairo_status(*c)));
    cairo_surface_t* target = cairo_get_target(*c);
    cairo_t* fresh = cairo_create(target);
    cairo_destroy(*c);
    *c = fresh;
    (c == &cr ? cr_depth : rec_depth) = 0;
  }
}

void Canvas2d::Impl::note_drawn(double x0, double y0, double x1, double y1) {
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) {
    drawn = {0, 0, width, height};
    return;
  }
  auto keep = [](double v, int32_t hi) { return int32_t(std::clamp(v, 0.0, double(hi))); };
  const std::array<int32_t, 4> box{keep(std::floor(x0), width), keep(std::floor(y0), height),
                                   keep(std::ceil(x1), width), keep(std::ceil(y1), height)};
  if (box[2] <= box[0] || box[3] <= box[1]) return;
  if (drawn_empty()) {
    drawn = box;
    return;
  }
  drawn = {std::min(drawn[0], box[0]), std::min(drawn[1], box[1]), std::max(drawn[2], box[2]),
           std::max(drawn[3], box[3])};
}

// ---- construction ----

Canvas2d::Canvas2d(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas2d::Canvas2d(Canvas2d&&) noexcept = default;
Canvas2d& Canvas2d::operator=(Canvas2d&&) noexcept = default;
Canvas2d::~Canvas2d() = default;

Canvas2d Canvas2d::new_raster_canvas(int32_t width, int32_t height, ColorType type) {
  return Canvas2d(std::make_unique<Impl>(width, height, type));
}
Canvas2d Canvas2d::new_raster_canvas_bgra(int32_t w, int32_t h) {
  return new_raster_canvas(w, h, ColorType::bgra8888);
}
Canvas2d Canvas2d::new_raster_canvas_rgba(int32_t w, int32_t h) {
  return new_raster_canvas(w, h, ColorType::rgba8888);
}

int32_t Canvas2d::width() const {
  return impl_->width;
}
int32_t Canvas2d::height() const {
  return impl_->height;
}
ColorType Canvas2d::color_type() const {
  return impl_->type;
}
const CanvasState& Canvas2d::state() const {
  return impl_->state;
}
size_t Canvas2d::save_depth() const {
  return impl_->save_stack.size();
}
std::array<int32_t, 4> Canvas2d::drawn_bounds() const {
  const Impl& im = *impl_;
  if (im.drawn_empty()) return {0, 0, 0, 0};
  return {im.drawn[0], im.drawn[1], im.drawn[2] - im.drawn[0], im.drawn[3] - im.drawn[1]};
}

bool Canvas2d::is_recording() const {
  return impl_->rec_cr != nullptr;
}
const CanvasGradient* Canvas2d::gradient(uint32_t handle) const {
  auto it = impl_->gradients.find(handle);
  return it == impl_->gradients.end() ? nullptr : &it->second;
}
std::optional<std::pair<float, float>> Canvas2d::current_point() const {
  if (!impl_->has_current_point) return std::nullopt;
  return std::pair{impl_->current_point.x, impl_->current_point.y};
}

void Canvas2d::set_line_width(float v) {
  impl_->state.line_width = v;
}
void Canvas2d::set_line_cap(uint32_t v) {
  impl_->state.line_cap = v;
}
void Canvas2d::set_line_join(uint8_t v) {
  impl_->state.line_join = v;
}
void Canvas2d::set_miter_limit(float v) {
  impl_->state.miter_limit = v;
}
void Canvas2d::set_shadow_blur(float v) {
  impl_->state.shadow_blur = v;
}
void Canvas2d::set_shadow_offset_x(float v) {
  impl_->state.shadow_offset_x = v;
}
void Canvas2d::set_shadow_offset_y(float v) {
  impl_->state.shadow_offset_y = v;
}
void Canvas2d::set_image_smoothing_enabled(bool v) {
  impl_->state.image_smoothing_enabled = v;
}
void Canvas2d::set_image_smoothing_quality(uint8_t v) {
  impl_->state.image_smoothing_quality = v;
}

// ---- path building ----
// Calls with non-finite numbers, or whose points do not map to finite surface pixels, are
// ignored as a whole, as the web canvas ignores them.

void Canvas2d::begin_path() {
  impl_->path.clear();
  impl_->has_current_point = false;
}

void Canvas2d::move_to(double x, double y) {
  const Pt p = detail::map(impl_->state.transform, x, y);
  if (!finite({x, y}) || !finite(p)) return;
  impl_->path.move_to(p);
  impl_->has_current_point = true;
  impl_->current_point = Pt{float(x), float(y)};
}

void Canvas2d::line_to(double x, double y) {
  const Pt p = detail::map(impl_->state.transform, x, y);
  if (!finite({x, y}) || !finite(p)) return;
  if (impl_->has_current_point)
    impl_->path.line_to(p);
  else
    impl_->path.move_to(p);
  impl_->has_current_point = true;
  impl_->current_point = Pt{float(x), float(y)};
}

void Canvas2d::quadratic_curve_to(double cpx, double cpy, double x, double y) {
  const Transform& t = impl_->state.transform;
  const Pt c = detail::map(t, cpx, cpy), p = detail::map(t, x, y);
  if (!finite({cpx, cpy, x, y}) || !finite(c) || !finite(p)) return;
  if (!impl_->has_current_point) impl_->path.move_to(c);
  impl_->path.quad_to(c, p);
  impl_->has_current_point = true;
  impl_->current_point = Pt{float(x), float(y)};
}

void Canvas2d::bezier_curve_to(double cp1x, double cp1y, double cp2x, double cp2y, double x,
                               double y) {
  const Transform& t = impl_->state.transform;
  const Pt a = detail::map(t, cp1x, cp1y), b = detail::map(t, cp2x, cp2y), p = detail::map(t, x, y);
  if (!finite({cp1x, cp1y, cp2x, cp2y, x, y}) || !finite(a) || !finite(b) || !finite(p)) return;
  if (!impl_->has_current_point) impl_->path.move_to(a);
  impl_->path.cubic_to(a, b, p);
  impl_->has_current_point = true;
  impl_->current_point = Pt{float(x), float(y)};
}

void Canvas2d::close_path() {
  impl_->path.close();
}

void Canvas2d::rect(double x, double y, double w, double h) {
  if (!finite({x, y, w, h})) return;
  const Transform& t = impl_->state.transform;
  const Pt p[4] = {detail::map(t, x, y), detail::map(t, x + w, y), detail::map(t, x + w, y + h),
                   detail::map(t, x, y + h)};
  for (const Pt& q : p)
    if (!finite(q)) return;
  impl_->path.move_to(p[0]);
  for (int i = 1; i < 4; ++i) impl_->path.line_to(p[i]);
  impl_->path.close();
  impl_->has_current_point = true;
  impl_->current_point = Pt{float(x), float(y)};
}

// Appends a user-space piece (starting with a move) mapped through the transform; its move
// becomes a line when the path has a current point.
static void append_user_piece(Canvas2d::Impl& impl, const Path& user) {
  const Path dev = detail::mapped(user, impl.state.transform);
  for (const Pt& p : dev.points())
    if (!finite(p)) return;
  impl.path.append(dev, impl.has_current_point);
  impl.has_current_point = true;
  impl.current_point = user.points().back();
}

void Canvas2d::ellipse(double x, double y, double rx, double ry, double rotation, double start,
                       double end) {
  if (!finite({x, y, rx, ry, rotation, start, end}) || rx < 0 || ry < 0) return;
  const double d = end - start;
  double sweep = d >= kTwoPi ? kTwoPi : std::fmod(std::fmod(d, kTwoPi) + kTwoPi, kTwoPi);
  // The oval arc runs in degrees; a sweep within 1e-9 of a whole turn draws the full ellipse.
  if (sweep >= 6.283185306179586) sweep = kTwoPi;
  const double start_deg = start * kDegPerRad;
  append_user_piece(*impl_,
                    detail::arc_path(x, y, rx, ry, rotation, start_deg / kDegPerRad, sweep));
}

void Canvas2d::arc(double x, double y, double r, double start, double end) {
  ellipse(x, y, r, r, 0, start, end);
}

void Canvas2d::arc_to(double x1, double y1, double x2, double y2, double r) {
  if (!finite({x1, y1, x2, y2, r}) || r < 0) return;
  if (!impl_->has_current_point) {
    move_to(x1, y1);
    return;
  }
  const Pt p0 = impl_->current_point;
  Path user;
  user.move_to(p0);
  // The tangent arc of radius r touching the line p0-p1 and the line p1-p2.
  double bx = x1 - p0.x, by = y1 - p0.y, ax = x2 - x1, ay = y2 - y1;
  const double bl = std::hypot(bx, by), al = std::hypot(ax, ay);
  const Pt p1{float(x1), float(y1)};
  bool degenerate = r == 0 || bl == 0 || al == 0;
  double cosh = 0, sinh = 0;
  if (!degenerate) {
    bx /= bl, by /= bl, ax /= al, ay /= al;
    cosh = bx * ax + by * ay;
    sinh = bx * ay - by * ax;
    degenerate = std::abs(sinh) <= 1.0 / 4096;
  }
  if (degenerate) {
    user.line_to(p1);
  } else {
    const double dist = std::abs(r * (1 - cosh) / sinh);
    const double tx = x1 - dist * bx, ty = y1 - dist * by;
    user.line_to(Pt{float(tx), float(ty)});
    // Centre on the inside of the turn.
    const double nx = sinh > 0 ? -by : by, ny = sinh > 0 ? bx : -bx;
    const double cx = tx + nx * r, cy = ty + ny * r;
    const double a0 = std::atan2(ty - cy, tx - cx);
    const double turn = std::acos(std::clamp(cosh, -1.0, 1.0));
    Path arc = detail::arc_path(cx, cy, r, r, 0, a0, sinh > 0 ? turn : -turn);
    user.append(arc, true);
  }
  append_user_piece(*impl_, user);
}

void Canvas2d::round_rect(double x, double y, double w, double h, double r) {
  if (!finite({x, y, w, h, r})) return;
  double rr = r > 0 ? r : 0;
  if (rr > 0) rr *= std::min({w / (2 * rr), h / (2 * rr), 1.0});
  if (!(rr > 0)) {  // negative sizes give a negative factor: square corners
    rect(x, y, w, h);
    return;
  }
  const Transform& t = impl_->state.transform;
  Path user;
  user.move_to(Pt{float(x + rr), float(y)});
  user.line_to(Pt{float(x + w - rr), float(y)});
  auto corner = [&](double cx, double cy, double a0) {
    user.append(detail::arc_path(cx, cy, rr, rr, 0, a0, M_PI / 2), true);
  };
  corner(x + w - rr, y + rr, -M_PI / 2);
  user.line_to(Pt{float(x + w), float(y + h - rr)});
  corner(x + w - rr, y + h - rr, 0);
  user.line_to(Pt{float(x + rr), float(y + h)});
  corner(x + rr, y + h - rr, M_PI / 2);
  user.line_to(Pt{float(x), float(y + rr)});
  corner(x + rr, y + rr, M_PI);
  user.close();
  const Path dev = detail::mapped(user, t);
  for (const Pt& p : dev.points())
    if (!finite(p)) return;
  impl_->path.append(dev, false);
  impl_->has_current_point = true;
  impl_->current_point = Pt{float(x), float(y)};
}

// ---- drawing ----

static double device_scale(const Transform& t) {
  return std::sqrt(std::abs(double(t.a) * t.d - double(t.b) * t.c));
}

void Canvas2d::fill(std::string_view rule) {
  detail::draw_path(*impl_, impl_->path, false, rule == "evenodd", 1,
                    detail::path_shadow(impl_->state));
}

void Canvas2d::stroke() {
  detail::draw_path(*impl_, impl_->path, true, false, device_scale(impl_->state.transform),
                    detail::path_shadow(impl_->state));
}

void Canvas2d::clip(std::string_view rule) {
  cairo_t* cr = impl_->active();
  cairo_new_path(cr);
  impl_->path.to_cairo(cr);
  cairo_set_fill_rule(cr, rule == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_clip(cr);
  impl_->recover();
}

static Path rect_path(const Transform& t, double x, double y, double w, double h) {
  Path p;
  p.move_to(detail::map(t, x, y));
  p.line_to(detail::map(t, x + w, y));
  p.line_to(detail::map(t, x + w, y + h));
  p.line_to(detail::map(t, x, y + h));
  p.close();
  return p;
}

void Canvas2d::fill_rect(double x, double y, double w, double h) {
  if (!finite({x, y, w, h})) return;
  const Path p = rect_path(impl_->state.transform, x, y, w, h);
  for (const Pt& q : p.points())
    if (!finite(q)) return;
  detail::draw_path(*impl_, p, false, false, 1, detail::path_shadow(impl_->state));
}

// Whether the surface-pixel rectangle path `p` covers the drawn box where nothing clips `cr`:
// clearing it leaves the surface transparent.
static bool covers_drawn(const Canvas2d::Impl& im, cairo_t* cr, const Path& p) {
  if (im.drawn_empty()) return true;
  const auto [b0, b1, b2, b3] = im.drawn;
  const auto& q = p.points();
  if (q.size() < 4) return false;
  const bool upright =
      (q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y && q[3].x == q[0].x) ||
      (q[0].x == q[1].x && q[1].y == q[2].y && q[2].x == q[3].x && q[3].y == q[0].y);
  if (!upright || std::min(q[0].x, q[2].x) > float(b0) || std::min(q[0].y, q[2].y) > float(b1) ||
      std::max(q[0].x, q[2].x) < float(b2) || std::max(q[0].y, q[2].y) < float(b3))
    return false;
  bool covered = false;
  cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
  if (clips->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < clips->num_rectangles && !covered; ++i) {
      const cairo_rectangle_t& r = clips->rectangles[i];
      covered = r.x <= b0 && r.y <= b1 && r.x + r.width >= b2 && r.y + r.height >= b3;
    }
  }
  cairo_rectangle_list_destroy(clips);
  return covered;
}

void Canvas2d::clear_rect(double x, double y, double w, double h) {
  if (!finite({x, y, w, h})) return;
  const Path p = rect_path(impl_->state.transform, x, y, w, h);
  for (const Pt& q : p.points())
    if (!finite(q)) return;
  cairo_t* cr = impl_->active();
  const bool empties = covers_drawn(*impl_, cr, p);
  // The whole surface is cleared even where the drawn box says it is transparent: Cairo
  // remembers a surface cleared whole, and draws on it as on a new one.
  cairo_save(cr);
  cairo_new_path(cr);
  p.to_cairo(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_restore(cr);
  impl_->recover();
  if (empties) impl_->drawn = {0, 0, 0, 0};
}

void Canvas2d::clear_drawn() {
  Impl& im = *impl_;
  if (im.drawn_empty()) return;
  cairo_t* cr = im.active();
  cairo_save(cr);
  cairo_reset_clip(cr);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, im.drawn[0], im.drawn[1], im.drawn[2] - im.drawn[0],
                  im.drawn[3] - im.drawn[1]);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_restore(cr);
  im.recover();
  im.drawn = {0, 0, 0, 0};
}

void Canvas2d::draw_image(const Image& image, double sx, double sy, double sw, double sh, double dx,
                          double dy, double dw, double dh) {
  detail::draw_image(*impl_, image, sx, sy, sw, sh, dx, dy, dw, dh);
}

void Canvas2d::draw_canvas(const Canvas2d& source, double dx, double dy) {
  const double w = source.impl_->width, h = source.impl_->height;
  draw_canvas(source, 0, 0, w, h, dx, dy, w, h);
}

void Canvas2d::draw_canvas(const Canvas2d& source, double sx, double sy, double sw, double sh,
                           double dx, double dy, double dw, double dh) {
  // A canvas drawn onto itself, or into a picture being recorded (which reads its sources
  // when it is played), needs the pixels as they are now: a snapshot.
  if (&source == this || impl_->rec_cr) {
    detail::draw_image(*impl_, source.snapshot(), sx, sy, sw, sh, dx, dy, dw, dh);
    return;
  }
  // The source's own surface, lent for this one draw.
  cairo_surface_flush(source.impl_->surface);
  auto lent = std::make_shared<Image::Data>();
  lent->surface = cairo_surface_reference(source.impl_->surface);
  lent->width = source.impl_->width;
  lent->height = source.impl_->height;
  detail::draw_image(*impl_, Image(std::move(lent)), sx, sy, sw, sh, dx, dy, dw, dh);
}

// ---- transforms ----

static void apply(Canvas2d::Impl& impl, const Transform& m, bool replace) {
  if (!finite(m)) return;
  const Transform next = replace ? m : concat(impl.state.transform, m);
  if (finite(next)) impl.state.transform = next;
}

void Canvas2d::translate(double x, double y) {
  apply(*impl_, Transform{1, 0, 0, 1, float(x), float(y)}, false);
}
void Canvas2d::scale(double x, double y) {
  apply(*impl_, Transform{float(x), 0, 0, float(y), 0, 0}, false);
}
void Canvas2d::rotate(double angle) {
  if (!std::isfinite(angle)) return;
  const float rad = float(angle * kDegPerRad) * float(M_PI / 180.0);
  auto snap = [](float v) { return std::abs(v) <= 1.0f / 4096 ? 0.0f : v; };
  const float s = snap(std::sin(rad)), c = snap(std::cos(rad));
  apply(*impl_, Transform{c, s, -s, c, 0, 0}, false);
}
void Canvas2d::transform(double a, double b, double c, double d, double e, double f) {
  apply(*impl_, Transform{float(a), float(b), float(c), float(d), float(e), float(f)}, false);
}
void Canvas2d::set_transform(double a, double b, double c, double d, double e, double f) {
  apply(*impl_, Transform{float(a), float(b), float(c), float(d), float(e), float(f)}, true);
}
std::array<double, 6> Canvas2d::get_transform() const {
  const Transform& t = impl_->state.transform;
  return {t.a, t.b, t.c, t.d, t.e, t.f};
}

// ---- state ----

void Canvas2d::save() {
  impl_->save_stack.push_back(impl_->state);
  cairo_save(impl_->active());
  ++impl_->active_depth();
}

void Canvas2d::restore() {
  if (impl_->save_stack.empty()) return;
  impl_->state = std::move(impl_->save_stack.back());
  impl_->save_stack.pop_back();
  int& depth = impl_->active_depth();
  if (depth > 0) {
    cairo_restore(impl_->active());
    --depth;
  }
}

static void reset_common(Canvas2d::Impl& impl) {
  impl.discard_recording();
  while (impl.cr_depth > 0) {
    cairo_restore(impl.cr);
    --impl.cr_depth;
  }
  cairo_reset_clip(impl.cr);
  impl.state = CanvasState{};
  impl.save_stack.clear();
  impl.gradients.clear();
  impl.path.clear();
  impl.has_current_point = false;
}

void Canvas2d::reset() {
  reset_common(*impl_);
  cairo_save(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
  impl_->drawn = {0, 0, 0, 0};
}

void Canvas2d::reset_and_clear(int32_t x, int32_t y, int32_t w, int32_t h) {
  reset_common(*impl_);
  clear_rect(x, y, w, h);
}

// ---- styles ----

static void set_color_style(CanvasStyle& style, std::string_view css) {
  if (auto c = parse_css_color(css)) style = CanvasStyle{false, *c, 0};
}

static std::optional<Color> rgba_of(double r, double g, double b, double a) {
  if (!finite({r, g, b, a})) return std::nullopt;
  return Color{clamp_unit(r / 255.0), clamp_unit(g / 255.0), clamp_unit(b / 255.0), clamp_unit(a)};
}

void Canvas2d::set_fill_style(std::string_view css) {
  set_color_style(impl_->state.fill_style, css);
}
void Canvas2d::set_stroke_style(std::string_view css) {
  set_color_style(impl_->state.stroke_style, css);
}
void Canvas2d::set_fill_style_rgba(double r, double g, double b, double a) {
  if (auto c = rgba_of(r, g, b, a)) impl_->state.fill_style = CanvasStyle{false, *c, 0};
}
void Canvas2d::set_stroke_style_rgba(double r, double g, double b, double a) {
  if (auto c = rgba_of(r, g, b, a)) impl_->state.stroke_style = CanvasStyle{false, *c, 0};
}
void Canvas2d::set_fill_style_gradient(uint32_t handle) {
  if (impl_->gradients.count(handle)) impl_->state.fill_style = CanvasStyle{true, Color{}, handle};
}
void Canvas2d::set_stroke_style_gradient(uint32_t handle) {
  if (impl_->gradients.count(handle))
    impl_->state.stroke_style = CanvasStyle{true, Color{}, handle};
}
void Canvas2d::set_shadow_color(std::string_view css) {
  if (auto c = parse_css_color(css)) impl_->state.shadow_color = *c;
}
void Canvas2d::set_shadow_color_rgba(double r, double g, double b, double a) {
  if (auto c = rgba_of(r, g, b, a)) impl_->state.shadow_color = *c;
}
void Canvas2d::set_global_alpha(double a) {
  if (std::isfinite(a)) impl_->state.global_alpha = clamp_unit(a);
}
void Canvas2d::set_global_composite_operation(std::string_view name) {
  if (auto m = blend_mode_from_name(name)) impl_->state.blend_mode = *m;
}

void Canvas2d::set_line_dash(std::span<const double> values) {
  std::vector<float> dash;
  dash.reserve(values.size() * 2);
  for (double v : values) {
    const float f = float(v);
    dash.push_back(std::isnan(f) || f < 0 ? 0.0f : f);
  }
  if (dash.size() % 2 == 1) dash.insert(dash.end(), dash.begin(), dash.end());
  const bool all_zero = std::all_of(dash.begin(), dash.end(), [](float f) { return f == 0; });
  impl_->state.line_dash = all_zero ? std::vector<float>{} : std::move(dash);
}

void Canvas2d::create_gradient(uint32_t handle, GradientKind kind, std::span<const double> args) {
  impl_->gradients[handle] =
      CanvasGradient{kind, std::vector<double>(args.begin(), args.end()), {}};
}

bool Canvas2d::add_color_stop(uint32_t handle, double offset, std::string_view css) {
  auto it = impl_->gradients.find(handle);
  if (it == impl_->gradients.end()) return false;
  const auto c = parse_css_color(css);
  if (!c || std::isnan(offset)) return true;
  it->second.stops.push_back(ColorStop{clamp_unit(offset), *c});
  return true;
}

std::optional<BlendMode> blend_mode_from_name(std::string_view name) {
  static constexpr std::string_view names[] = {"source-over",
                                               "source-in",
                                               "source-out",
                                               "source-atop",
                                               "destination-over",
                                               "destination-in",
                                               "destination-out",
                                               "destination-atop",
                                               "lighter",
                                               "copy",
                                               "xor",
                                               "multiply",
                                               "screen",
                                               "overlay",
                                               "darken",
                                               "lighten",
                                               "color-dodge",
                                               "color-burn",
                                               "hard-light",
                                               "soft-light",
                                               "difference",
                                               "exclusion",
                                               "hue",
                                               "saturation",
                                               "color",
                                               "luminosity"};
  for (size_t i = 0; i < std::size(names); ++i)
    if (names[i] == name) return BlendMode(i);
  return std::nullopt;
}

// ---- text ----

void Canvas2d::set_font(std::string_view css) {
  impl_->state.font = parse_css_font(css);
}
void Canvas2d::set_text_align(std::string_view v) {
  impl_->state.text_align = std::string(v);
}
void Canvas2d::set_text_baseline(std::string_view v) {
  impl_->state.text_baseline = std::string(v);
}

namespace {

std::pair<float, float> text_offsets(const CanvasState& s, const detail::ShapedText& t) {
  float dx = 0, dy = 0;
  const std::string& al = s.text_align;
  if (al == "end" || al == "right")
    dx = -t.width;
  else if (al == "center")
    dx = -t.width / 2;
  const std::string& bl = s.text_baseline;
  if (bl == "top")
    dy = -t.ascent;
  else if (bl == "middle")
    dy = -(t.ascent + t.descent) / 2;
  else if (bl == "bottom" || bl == "ideographic")
    dy = -t.descent;
  else if (bl == "hanging")
    dy = -0.8f * t.ascent;
  return {dx, dy};
}

void draw_text(Canvas2d::Impl& impl, std::string_view text, double x, double y, bool stroke) {
  if (text.empty() || !finite({x, y})) return;
  const CanvasState& s = impl.state;
  const detail::ShapedText shaped = detail::shape_text(text, s.font);
  if (shaped.runs.empty()) return;
  const auto [dx, dy] = text_offsets(s, shaped);
  Path path;
  detail::append_outlines(shaped, float(x) + dx, float(y) + dy, s.transform, path);
  // Text is drawn under the transform: its shadow offset and blur scale with it.
  std::optional<detail::ShadowGeometry> shadow = detail::path_shadow(s);
  const Transform& t = s.transform;
  const double k = device_scale(t);
  if (shadow) {
    const float ox = shadow->dx, oy = shadow->dy;
    shadow->dx = t.a * ox + t.c * oy;
    shadow->dy = t.b * ox + t.d * oy;
    shadow->sigma = std::min(float(shadow->sigma * k), 532.0f);
  }
  detail::draw_path(impl, path, stroke, false, k, shadow);
}

}  // namespace

void Canvas2d::fill_text(std::string_view text, double x, double y) {
  draw_text(*impl_, text, x, y, false);
}
void Canvas2d::stroke_text(std::string_view text, double x, double y) {
  draw_text(*impl_, text, x, y, true);
}

double Canvas2d::measure_text(std::string_view text) {
  if (text.empty()) return 0;
  return detail::shape_text(text, impl_->state.font).width;
}

TextMetrics Canvas2d::measure_text_metrics(std::string_view text) {
  TextMetrics m;
  const detail::ShapedText shaped = detail::shape_text(text, impl_->state.font);
  const auto [dx, dy] = text_offsets(impl_->state, shaped);
  std::array<float, 4> ink{0, 0, 0, 0};
  if (!text.empty())
    if (auto b = detail::ink_bounds(shaped)) ink = *b;
  m.width = text.empty() ? 0 : shaped.width;
  m.actual_left = -(ink[0] + dx);
  m.actual_right = ink[2] + dx;
  m.actual_ascent = -(ink[1] + dy);
  m.actual_descent = ink[3] + dy;
  m.font_ascent = -(shaped.ascent + dy);
  m.font_descent = shaped.descent + dy;
  return m;
}

}  // namespace orvane::canvas
