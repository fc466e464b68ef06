#include "scene_script.hpp"

#include <fstream>
#include <sstream>

namespace orvane::canvas::testing {
namespace {

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The words after the command, and the text after the first `skip` of them.
struct Line {
  std::string op;
  std::vector<std::string> args;
  std::string rest_after(size_t skip) const {
    size_t pos = 0;
    for (size_t i = 0; i < skip + 1; ++i) {  // the command, then `skip` words
      pos = text.find_first_not_of(' ', pos);
      if (pos == std::string::npos) return {};
      pos = text.find(' ', pos);
      if (pos == std::string::npos) return {};
    }
    pos = text.find_first_not_of(' ', pos);
    return pos == std::string::npos ? std::string() : text.substr(pos);
  }
  std::string text;  // the whole line
};

Line parse(const std::string& l) {
  Line out;
  out.text = l;
  auto w = words(l);
  if (w.empty()) return out;
  out.op = w[0];
  out.args.assign(w.begin() + 1, w.end());
  return out;
}

// A checkerboard of 4-pixel squares with a horizontal ramp, opaque.
SceneImage make_image(int w, int h, const std::string& kind) {
  SceneImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      const bool odd = ((x / 4) + (y / 4)) % 2;
      if (kind == "checker") {
        p[0] = odd ? 230 : uint8_t(20 + x * 10);
        p[1] = odd ? 200 : 40;
        p[2] = odd ? 40 : 210;
      } else {
        p[0] = p[1] = p[2] = 128;
      }
      p[3] = 255;
    }
  return img;
}

}  // namespace

std::vector<Scene> load_scenes(const std::string& path) {
  std::ifstream in(path);
  std::vector<Scene> scenes;
  std::map<std::string, std::vector<std::string>> macros;
  std::string line, defining;
  Scene* cur = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const Line l = parse(line);
    if (!defining.empty()) {
      if (l.op == "enddef")
        defining.clear();
      else
        macros[defining].push_back(line);
      continue;
    }
    if (l.op == "define") {
      defining = l.args.at(0);
      macros[defining].clear();
    } else if (l.op == "scene") {
      scenes.push_back(
          Scene{l.args.at(0), std::stoi(l.args.at(1)), std::stoi(l.args.at(2)), {}, {}});
      cur = &scenes.back();
    } else if (l.op == "end") {
      cur = nullptr;
    } else if (cur && l.op == "image") {
      cur->images[l.args.at(0)] =
          make_image(std::stoi(l.args.at(1)), std::stoi(l.args.at(2)), l.args.at(3));
    } else if (cur && macros.count(l.op)) {
      for (std::string body : macros[l.op]) {
        for (size_t i = l.args.size(); i >= 1; --i) {
          const std::string key = "$" + std::to_string(i);
          for (size_t p; (p = body.find(key)) != std::string::npos;)
            body.replace(p, key.size(), l.args[i - 1]);
        }
        cur->lines.push_back(body);
      }
    } else if (cur) {
      cur->lines.push_back(line);
    }
  }
  return scenes;
}

void run_scene(const Scene& scene, Canvas2d& c, std::vector<Measured>* measured) {
  std::map<std::string, Image> images;
  for (const auto& [name, img] : scene.images)
    images[name] = *image_from_rgba(img.w, img.h, img.rgba, false);
  for (const std::string& text : scene.lines) {
    const Line l = parse(text);
    auto n = [&](size_t i) { return std::stod(l.args.at(i)); };
    auto u = [&](size_t i) { return uint32_t(std::stoul(l.args.at(i))); };
    const std::string& op = l.op;
    const std::string rest = l.rest_after(0);
    if (op == "fillStyle")
      c.set_fill_style(rest);
    else if (op == "strokeStyle")
      c.set_stroke_style(rest);
    else if (op == "shadowColor")
      c.set_shadow_color(rest);
    else if (op == "fillGradient")
      c.set_fill_style_gradient(u(0));
    else if (op == "strokeGradient")
      c.set_stroke_style_gradient(u(0));
    else if (op == "linearGradient") {
      const double a[] = {n(1), n(2), n(3), n(4)};
      c.create_gradient(u(0), GradientKind::linear, a);
    } else if (op == "radialGradient") {
      const double a[] = {n(1), n(2), n(3), n(4), n(5), n(6)};
      c.create_gradient(u(0), GradientKind::radial, a);
    } else if (op == "conicGradient") {
      const double a[] = {n(1), n(2), n(3)};
      c.create_gradient(u(0), GradientKind::conic, a);
    } else if (op == "stop")
      c.add_color_stop(u(0), n(1), l.rest_after(2));
    else if (op == "globalAlpha")
      c.set_global_alpha(n(0));
    else if (op == "composite")
      c.set_global_composite_operation(rest);
    else if (op == "lineWidth")
      c.set_line_width(float(n(0)));
    else if (op == "lineCap")
      c.set_line_cap(rest == "round" ? 1 : rest == "square" ? 2 : 0);
    else if (op == "lineJoin")
      c.set_line_join(rest == "round" ? 1 : rest == "bevel" ? 2 : 0);
    else if (op == "miterLimit")
      c.set_miter_limit(float(n(0)));
    else if (op == "lineDash") {
      std::vector<double> v;
      for (size_t i = 0; i < l.args.size(); ++i) v.push_back(n(i));
      c.set_line_dash(v);
    } else if (op == "shadowBlur")
      c.set_shadow_blur(float(n(0)));
    else if (op == "shadowOffsetX")
      c.set_shadow_offset_x(float(n(0)));
    else if (op == "shadowOffsetY")
      c.set_shadow_offset_y(float(n(0)));
    else if (op == "beginPath")
      c.begin_path();
    else if (op == "closePath")
      c.close_path();
    else if (op == "fill")
      c.fill(rest);
    else if (op == "stroke")
      c.stroke();
    else if (op == "clip")
      c.clip(rest);
    else if (op == "moveTo")
      c.move_to(n(0), n(1));
    else if (op == "lineTo")
      c.line_to(n(0), n(1));
    else if (op == "quadraticCurveTo")
      c.quadratic_curve_to(n(0), n(1), n(2), n(3));
    else if (op == "bezierCurveTo")
      c.bezier_curve_to(n(0), n(1), n(2), n(3), n(4), n(5));
    else if (op == "rect")
      c.rect(n(0), n(1), n(2), n(3));
    else if (op == "roundRect")
      c.round_rect(n(0), n(1), n(2), n(3), n(4));
    else if (op == "arc")
      c.arc(n(0), n(1), n(2), n(3), n(4));
    else if (op == "ellipse")
      c.ellipse(n(0), n(1), n(2), n(3), n(4), n(5), n(6));
    else if (op == "arcTo")
      c.arc_to(n(0), n(1), n(2), n(3), n(4));
    else if (op == "fillRect")
      c.fill_rect(n(0), n(1), n(2), n(3));
    else if (op == "clearRect")
      c.clear_rect(n(0), n(1), n(2), n(3));
    else if (op == "translate")
      c.translate(n(0), n(1));
    else if (op == "scale")
      c.scale(n(0), n(1));
    else if (op == "rotate")
      c.rotate(n(0));
    else if (op == "transform")
      c.transform(n(0), n(1), n(2), n(3), n(4), n(5));
    else if (op == "setTransform")
      c.set_transform(n(0), n(1), n(2), n(3), n(4), n(5));
    else if (op == "save")
      c.save();
    else if (op == "restore")
      c.restore();
    else if (op == "font")
      c.set_font(rest);
    else if (op == "textAlign")
      c.set_text_align(rest);
    else if (op == "textBaseline")
      c.set_text_baseline(rest);
    else if (op == "fillText")
      c.fill_text(l.rest_after(2), n(0), n(1));
    else if (op == "strokeText")
      c.stroke_text(l.rest_after(2), n(0), n(1));
    else if (op == "measure") {
      if (measured)
        measured->push_back(Measured{l.args.at(0), c.measure_text_metrics(l.rest_after(1))});
    } else if (op == "imageSmoothing")
      c.set_image_smoothing_enabled(n(0) != 0);
    else if (op == "smoothingQuality")
      c.set_image_smoothing_quality(rest == "high" ? 2 : rest == "medium" ? 1 : 0);
    else if (op == "drawImage") {
      auto w = [&](size_t i) { return std::stod(l.args.at(i + 1)); };
      c.draw_image(images.at(l.args.at(0)), w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7));
    }
  }
}

std::string page_driver_js() {
  return R"JS(
function runScene(sc, measures) {
  const cv = document.createElement('canvas');
  cv.width = sc.w; cv.height = sc.h;
  const ctx = cv.getContext('2d');
  const imgs = {}, grads = {};
  for (const [name, im] of Object.entries(sc.images)) {
    const c = document.createElement('canvas');
    c.width = im.w; c.height = im.h;
    c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(im.data), im.w, im.h), 0, 0);
    imgs[name] = c;
  }
  for (const line of sc.lines) {
    const words = line.trim().split(/\s+/);
    const op = words[0], a = words.slice(1), n = a.map(Number);
    const restAfter = (k) => { let s = line.trim(); for (let i = 0; i <= k; i++) { s = s.slice(s.indexOf(' ') < 0 ? s.length : s.indexOf(' ')).replace(/^ +/, ''); } return s; };
    const rest = restAfter(0);
    switch (op) {
      case 'fillStyle': ctx.fillStyle = rest; break;
      case 'strokeStyle': ctx.strokeStyle = rest; break;
      case 'shadowColor': ctx.shadowColor = rest; break;
      case 'fillGradient': ctx.fillStyle = grads[a[0]]; break;
      case 'strokeGradient': ctx.strokeStyle = grads[a[0]]; break;
      case 'linearGradient': grads[a[0]] = ctx.createLinearGradient(n[1], n[2], n[3], n[4]); break;
      case 'radialGradient': grads[a[0]] = ctx.createRadialGradient(n[1], n[2], n[3], n[4], n[5], n[6]); break;
      case 'conicGradient': grads[a[0]] = ctx.createConicGradient(n[1], n[2], n[3]); break;
      case 'stop': try { grads[a[0]].addColorStop(n[1], restAfter(2)); } catch (e) {} break;
      case 'globalAlpha': ctx.globalAlpha = n[0]; break;
      case 'composite': ctx.globalCompositeOperation = rest; break;
      case 'lineWidth': ctx.lineWidth = n[0]; break;
      case 'lineCap': ctx.lineCap = rest; break;
      case 'lineJoin': ctx.lineJoin = rest; break;
      case 'miterLimit': ctx.miterLimit = n[0]; break;
      case 'lineDash': ctx.setLineDash(n); break;
      case 'shadowBlur': ctx.shadowBlur = n[0]; break;
      case 'shadowOffsetX': ctx.shadowOffsetX = n[0]; break;
      case 'shadowOffsetY': ctx.shadowOffsetY = n[0]; break;
      case 'beginPath': ctx.beginPath(); break;
      case 'closePath': ctx.closePath(); break;
      case 'fill': ctx.fill(rest === 'evenodd' ? 'evenodd' : 'nonzero'); break;
      case 'stroke': ctx.stroke(); break;
      case 'clip': ctx.clip(rest === 'evenodd' ? 'evenodd' : 'nonzero'); break;
      case 'moveTo': ctx.moveTo(...n); break;
      case 'lineTo': ctx.lineTo(...n); break;
      case 'quadraticCurveTo': ctx.quadraticCurveTo(...n); break;
      case 'bezierCurveTo': ctx.bezierCurveTo(...n); break;
      case 'rect': ctx.rect(...n); break;
      case 'roundRect': ctx.roundRect(...n); break;
      case 'arc': ctx.arc(...n); break;
      case 'ellipse': ctx.ellipse(...n); break;
      case 'arcTo': ctx.arcTo(...n); break;
      case 'fillRect': ctx.fillRect(...n); break;
      case 'clearRect': ctx.clearRect(...n); break;
      case 'translate': ctx.translate(...n); break;
      case 'scale': ctx.scale(...n); break;
      case 'rotate': ctx.rotate(...n); break;
      case 'transform': ctx.transform(...n); break;
      case 'setTransform': ctx.setTransform(...n); break;
      case 'save': ctx.save(); break;
      case 'restore': ctx.restore(); break;
      case 'font': ctx.font = rest; break;
      case 'textAlign': ctx.textAlign = rest; break;
      case 'textBaseline': ctx.textBaseline = rest; break;
      case 'fillText': ctx.fillText(restAfter(2), n[0], n[1]); break;
      case 'strokeText': ctx.strokeText(restAfter(2), n[0], n[1]); break;
      case 'measure': {
        const m = ctx.measureText(restAfter(1));
        measures.push(['MET', a[0], m.width, m.actualBoundingBoxLeft, m.actualBoundingBoxRight,
                       m.actualBoundingBoxAscent, m.actualBoundingBoxDescent,
                       m.fontBoundingBoxAscent, m.fontBoundingBoxDescent].join(' '));
        break;
      }
      case 'imageSmoothing': ctx.imageSmoothingEnabled = n[0] !== 0; break;
      case 'smoothingQuality': ctx.imageSmoothingQuality = rest; break;
      case 'drawImage': ctx.drawImage(imgs[a[0]], ...n.slice(1)); break;
    }
  }
  return cv.toDataURL('image/png');
}
)JS";
}

std::string scenes_as_js(const std::vector<Scene>& scenes) {
  auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
      if (ch == '"' || ch == '\\') out += '\\';
      if (ch == '<') {
        out += "\\u003c";
        continue;
      }
      out += ch;
    }
    return out + "\"";
  };
  std::string js = "[";
  for (const Scene& s : scenes) {
    js += "{name:" + quote(s.name) + ",w:" + std::to_string(s.width) +
          ",h:" + std::to_string(s.height) + ",lines:[";
    for (const auto& l : s.lines) js += quote(l) + ",";
    js += "],images:{";
    for (const auto& [name, img] : s.images) {
      js +=
          quote(name) + ":{w:" + std::to_string(img.w) + ",h:" + std::to_string(img.h) + ",data:[";
      for (uint8_t b : img.rgba) js += std::to_string(b) + ",";
      js += "]},";
    }
    js += "}},";
  }
  return js + "]";
}

}  // namespace orvane::canvas::testing
