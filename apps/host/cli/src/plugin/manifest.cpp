// The manifest rules of the plugin check: the document, the drawing options and parameter
// declarations, the layer options and the per-kind rules of provided items. Each fault is a
// problem with its place in the document and a sentence for the plugin's author.
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "orvane/plugin_api/params.hpp"
#include "plugin/check.hpp"

namespace orvane::cli::plugin {

namespace {

constexpr char kInsideFolder[] =
    "must be a file inside the plugin's own folder, named relative to the manifest";
constexpr char kKnownKinds[] = "codeThemes, cursors, frames, grounds, surfaces";
constexpr char kParamKinds[] =
    "length, fraction, color, gradient, text, toggle, choice, picture, seed";
constexpr char kArticulatedNames[] =
    "press.primary, press.secondary, press.middle, scroll, modifier";

bool is_blank_text(const json::Value* v) {
  return !v || !v->is_string() || trim(v->get_ref<const std::string&>()).empty();
}

bool number_in(const json::Value* v, double lo, double hi) {
  if (!v || !v->is_number()) return false;
  const double d = v->get<double>();
  return d >= lo && d <= hi;
}

void add(Problems& out, std::string path, std::string message) {
  out.push_back({std::move(path), std::move(message)});
}

std::string_view noun_of(std::string_view kind) {
  if (kind == "codeThemes") return "code theme";
  if (kind == "cursors") return "cursor";
  if (kind == "frames") return "frame";
  if (kind == "grounds") return "ground";
  return "surface";
}

// A number as an integer when whole and below 1e15, else in plain decimal without exponent.
std::string plain_number(const json::Value& v) {
  if (v.is_number_integer()) return v.dump();
  const double d = v.get<double>();
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

double number_or(const json::Value* v, double fallback) {
  return v && v->is_number() ? v->get<double>() : fallback;
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

bool is_plugin_id(std::string_view t) {
  if (t.empty() || t.size() > 64) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(t[0])) return false;
  for (char c : t.substr(1)) {
    if (!lower_or_digit(c) && c != '-') return false;
  }
  return true;
}

bool is_lower_camel_name(std::string_view t) {
  if (t.empty() || t.size() > 32 || !(t[0] >= 'a' && t[0] <= 'z')) return false;
  for (char c : t) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool is_plugin_relative_file(std::string_view t) {
  const std::size_t len = utf16_length(t);
  if (len < 1 || len > 256) return false;
  for (char c : t) {
    if (c == '\0' || c == ':' || c == '\\') return false;
  }
  std::size_t segments = 0, start = 0;
  for (;;) {
    const std::size_t slash = t.find('/', start);
    const std::string_view seg =
        t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg[0] == '.' || utf16_length(seg) > 128) return false;
    if (++segments > 8) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

const std::vector<json::Value>* CheckedManifest::items(std::string_view kind) const {
  for (const auto& p : provides) {
    if (p.kind == kind) return &p.items;
  }
  return nullptr;
}

// ---- Parameter declarations ----------------------------------------------------------------

json::Value validate_param_options(const json::Value* options, const std::string& o,
                                   Problems& out) {
  json::Value accepted = json::Value::array();
  if (!options || !options->is_array() || options->empty()) {
    add(out, o, "required: at least one option, each with a value and a label");
    return accepted;
  }
  if (options->size() > 24) {
    add(out, o, "at most 24 options");
    return accepted;
  }
  std::vector<std::string> values;
  for (std::size_t j = 0; j < options->size(); ++j) {
    const json::Value& e = (*options)[j];
    const std::string p = o + "[" + std::to_string(j) + "]";
    if (!e.is_object()) {
      add(out, p, "must be an object with a value and a label");
      continue;
    }
    const json::Value* value = member(e, "value");
    bool value_ok = false;
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
      add(out, p + ".value", "required: what is stored when this is chosen");
    } else {
      value_ok = true;
      const std::string& v = value->get_ref<const std::string&>();
      if (std::find(values.begin(), values.end(), v) != values.end()) {
        add(out, p + ".value", "already used: \"" + v + "\"");
      } else {
        values.push_back(v);
      }
    }
    const json::Value* label = member(e, "label");
    const bool label_ok = !is_blank_text(label);
    if (!label_ok) add(out, p + ".label", "required: what the panel shows");
    if (value_ok && label_ok) {
      json::Value opt = json::Value::object();
      opt["value"] = *value;
      opt["label"] = std::string(trim(label->get_ref<const std::string&>()));
      accepted.push_back(std::move(opt));
    }
  }
  return accepted;
}

std::optional<json::Value> validate_param(const json::Value& decl, const std::string& p,
                                          Problems& out, std::vector<std::string>& keys_seen) {
  if (!decl.is_object()) {
    add(out, p, "must be an object");
    return std::nullopt;
  }
  bool key_ok = false;
  const json::Value* key = member(decl, "key");
  if (!key || !key->is_string()) {
    add(out, p + ".key", "required: what this value is stored under");
  } else if (!is_lower_camel_name(key->get_ref<const std::string&>())) {
    add(out, p + ".key", "must start with a lowercase letter and hold only letters and digits");
  } else {
    key_ok = true;
    const std::string& k = key->get_ref<const std::string&>();
    if (std::find(keys_seen.begin(), keys_seen.end(), k) != keys_seen.end()) {
      add(out, p + ".key", "already declared by an earlier parameter: \"" + k + "\"");
    } else {
      keys_seen.push_back(k);
    }
  }
  const json::Value* label = member(decl, "label");
  bool label_ok = false;
  std::string label_text;
  if (is_blank_text(label)) {
    add(out, p + ".label", "required: what the panel calls this");
  } else {
    label_ok = true;
    label_text = std::string(trim(label->get_ref<const std::string&>()));
    if (utf16_length(label_text) > 40) {
      add(out, p + ".label", "at most 40 characters, since it sits in a panel");
    }
  }
  const json::Value* kind_v = member(decl, "kind");
  const std::string kind = kind_v && kind_v->is_string() ? kind_v->get<std::string>() : "";
  if (!plugin_api::param_kind_from_name(kind)) {
    add(out, p + ".kind",
        std::string("not a kind a panel can draw. Expected one of ") + kParamKinds);
    return std::nullopt;
  }
  json::Value rec = json::Value::object();
  const json::Value* value = member(decl, "value");
  if (kind == "length") {
    const double min = number_or(member(decl, "min"), 0);
    const double max = number_or(member(decl, "max"), 0);
    const double step = number_or(member(decl, "step"), 1);
    if (!(min < max)) add(out, p + ".max", "must be greater than min");
    if (!(step > 0)) add(out, p + ".step", "must be greater than zero");
    const double v = number_or(value, min);
    rec["min"] = min;
    rec["max"] = max;
    rec["step"] = step > 0 ? step : 1.0;
    rec["value"] = std::max(min, std::min(max, v));
  } else if (kind == "fraction") {
    rec["value"] = std::max(0.0, std::min(1.0, number_or(value, 0)));
  } else if (kind == "color") {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
      add(out, p + ".value", "required: the colour this starts at, as a CSS colour");
    }
    rec["value"] = value && value->is_string() ? value->get<std::string>() : std::string();
  } else if (kind == "gradient") {
    std::optional<plugin_api::GradientValue> g;
    if (value) g = plugin_api::read_gradient_value(*value);
    if (!g) {
      add(out, p + ".value", "required: a ramp with at least `from` and `to`");
      rec["value"] = json::Value{{"from", "#000000"},
                                 {"to", "#ffffff"},
                                 {"mid", json::Value::array()},
                                 {"angle", 0},
                                 {"shape", "linear"}};
    } else {
      rec["value"] = plugin_api::write_gradient_value(*g);
    }
  } else if (kind == "text") {
    const json::Value* ph = member(decl, "placeholder");
    rec["placeholder"] = ph && ph->is_string() ? ph->get<std::string>() : std::string();
    rec["value"] = value && value->is_string() ? value->get<std::string>() : std::string();
  } else if (kind == "toggle") {
    rec["value"] = value && value->is_boolean() && value->get<bool>();
  } else if (kind == "choice") {
    json::Value options = validate_param_options(member(decl, "options"), p + ".options", out);
    const std::string v = value && value->is_string() ? value->get<std::string>() : "";
    if (!options.empty()) {
      bool found = false;
      for (const auto& o : options) found = found || o["value"] == v;
      if (!found) add(out, p + ".value", "must be one of this parameter's own options");
    }
    std::string chosen =
        !v.empty() ? v : (!options.empty() ? options[0]["value"].get<std::string>() : "");
    rec["options"] = std::move(options);
    rec["value"] = chosen;
  } else if (kind == "picture") {
    if (value) add(out, p + ".value", "a picture has no default, so leave this out");
    const json::Value* max_px = member(decl, "maxPx");
    double px = 4096;
    if (max_px) {
      if (number_in(max_px, 16, 4096)) {
        px = std::floor(max_px->get<double>() + 0.5);
      } else {
        add(out, p + ".maxPx", "the longest side this layer wants, 16 to 4096 pixels");
      }
    }
    rec["maxPx"] = px;
    rec["value"] = json::Value{{"path", ""}, {"version", ""}};
  } else {  // seed
    if (value) add(out, p + ".value", "a seed has no default, so leave this out");
    rec["value"] = 0;
  }
  if (!key_ok || !label_ok) return std::nullopt;
  json::Value full = json::Value::object();
  full["key"] = *key;
  full["label"] = label_text;
  full["kind"] = kind;
  for (auto it = rec.begin(); it != rec.end(); ++it) full[it.key()] = *it;
  return full;
}

json::Value read_drawing_options(const json::Value& item, const std::string& i, Problems& out) {
  json::Value params = json::Value::array();
  if (const json::Value* p = member(item, "params")) {
    if (!p->is_array()) {
      add(out, i + ".params", "must be an array of parameter declarations, or left out");
    } else if (p->size() > 16) {
      add(out, i + ".params", "at most 16 parameters, since a panel has to draw all of them");
    } else {
      std::vector<std::string> keys;
      for (std::size_t k = 0; k < p->size(); ++k) {
        if (auto rec =
                validate_param((*p)[k], i + ".params[" + std::to_string(k) + "]", out, keys)) {
          params.push_back(std::move(*rec));
        }
      }
    }
  }
  const json::Value* backend = member(item, "backend");
  if (backend && !(backend->is_string() && (*backend == "2d" || *backend == "webgpu"))) {
    add(out, i + ".backend", "must be \"2d\", or \"webgpu\" for a shader layer");
  }
  const json::Value* scale = member(item, "scale");
  if (scale && !number_in(scale, 0.25, 4)) {
    add(out, i + ".scale", "must be between 0.25 and 4 backing-store pixels per space unit");
  }
  const json::Value* det = member(item, "deterministic");
  if (det && !det->is_boolean()) add(out, i + ".deterministic", "must be true or false");
  json::Value r = json::Value::object();
  r["params"] = std::move(params);
  r["backend"] = backend && backend->is_string() && *backend == "webgpu" ? "webgpu" : "2d";
  r["deterministic"] = !(det && det->is_boolean() && !det->get<bool>());
  if (scale && number_in(scale, 0.25, 4)) r["scale"] = *scale;
  return r;
}

json::Value param_defaults(const json::Value& options) {
  json::Value out = json::Value::object();
  const json::Value* params = member(options, "params");
  if (!params || !params->is_array()) return out;
  for (const auto& e : *params) {
    const json::Value* key = member(e, "key");
    if (!key || !key->is_string()) continue;
    const json::Value* value = member(e, "value");
    out[key->get<std::string>()] = value ? *value : json::Value();
  }
  return out;
}

// ---- Layers and provided items -------------------------------------------------------------

json::Value validate_layer_options(const json::Value& item, const std::string& i, Problems& out,
                                   std::string_view space) {
  const json::Value* sp = member(item, "space");
  if (sp && !(sp->is_string() && *sp == space)) {
    add(out, i + ".space",
        "this kind is drawn in \"" + std::string(space) + "\" space: leave this out or say so");
  }
  const json::Value* animated = member(item, "animated");
  if (animated && !animated->is_boolean()) add(out, i + ".animated", "must be true or false");
  auto seconds = [&](std::string_view key) -> std::optional<double> {
    const json::Value* v = member(item, key);
    if (!v) return std::nullopt;
    if (!animated) {
      add(out, i + "." + std::string(key),
          "only means something for an animated layer: add animated: true, or animated: false");
      return std::nullopt;
    }
    if (!number_in(v, 0, 3600)) {
      add(out, i + "." + std::string(key), "seconds, between 0 and 3600");
      return std::nullopt;
    }
    return v->get<double>();
  };
  const auto loop = seconds("loop");
  const auto at = seconds("at");
  if (loop && !(*loop > 0))
    add(out, i + ".loop", "how long the layer takes to repeat, so above zero");
  const json::Value* pointer = member(item, "pointer");
  const bool pointer_ok = pointer && number_in(pointer, 0, 5);
  if (pointer && !pointer_ok)
    add(out, i + ".pointer", "seconds of pointer this layer reads, 0 to 5");
  json::Value r = json::Value::object();
  r["space"] = std::string(space);
  r["animated"] = animated && animated->is_boolean() && animated->get<bool>();
  if (loop && *loop > 0) r["loop"] = *member(item, "loop");
  if (at) r["at"] = *member(item, "at");
  if (pointer_ok) r["pointer"] = *pointer;
  json::Value drawing = read_drawing_options(item, i, out);
  for (auto it = drawing.begin(); it != drawing.end(); ++it) r[it.key()] = *it;
  return r;
}

json::Value validate_provides(std::string_view kind, const json::Value& item, const std::string& p,
                              Problems& out) {
  if (kind == "frames") return validate_layer_options(item, p, out, "chrome");
  if (kind == "grounds") return validate_layer_options(item, p, out, "artifact");
  if (kind == "codeThemes") {
    const json::Value* a = member(item, "appearance");
    if (!a || !a->is_string() || !(*a == "dark" || *a == "light")) {
      add(out, p + ".appearance",
          "must be \"dark\" or \"light\": it picks which list the theme is under");
    }
    return json::Value{{"appearance", a && a->is_string() && *a == "light" ? "light" : "dark"}};
  }
  if (kind == "cursors") {
    json::Value r = json::Value::object();
    const json::Value* sp = member(item, "space");
    if (sp && !(sp->is_string() && (*sp == "hotspot" || *sp == "heading"))) {
      add(out, p + ".space",
          "a cursor is drawn in \"hotspot\" or \"heading\" space: leave this out for \"hotspot\"");
    }
    r["space"] = sp ? *sp : json::Value("hotspot");
    const json::Value* bounds = member(item, "bounds");
    double b[4] = {0, 0, 0, 0};
    if (!bounds || !(bounds->is_object() || bounds->is_array())) {
      add(out, p + ".bounds",
          "required: { x, y, w, h } in logical points, with the hotspot at the origin");
    } else {
      const char* names[4] = {"x", "y", "w", "h"};
      for (int k = 0; k < 4; ++k) {
        const json::Value* v = member(*bounds, names[k]);
        if (!number_in(v, -512, 512)) {
          add(out, p + ".bounds." + names[k], "a number between -512 and 512, in logical points");
        } else {
          b[k] = v->get<double>();
        }
      }
      if (b[2] <= 0 || b[3] <= 0) {
        add(out, p + ".bounds",
            "w and h are how wide and tall the drawing is, so both are above zero");
      }
    }
    r["bounds"] = json::Value{{"x", b[0]}, {"y", b[1]}, {"w", b[2]}, {"h", b[3]}};
    const json::Value* icon = member(item, "icon");
    const bool icon_ok =
        icon && icon->is_string() && is_plugin_relative_file(icon->get_ref<const std::string&>());
    if (icon_ok) r["icon"] = *icon;
    const json::Value* recorded = member(item, "recorded");
    if (recorded && !recorded->is_boolean()) {
      add(out, p + ".recorded",
          "must be true or false: whether this belongs in a recording or is only ever live");
    }
    r["recorded"] = !(recorded && recorded->is_boolean() && !recorded->get<bool>());
    json::Value articulated = json::Value::array();
    if (const json::Value* art = member(item, "articulated")) {
      if (!art->is_array()) {
        add(out, p + ".articulated",
            std::string("a list of the letters this cursor draws itself: ") + kArticulatedNames);
      } else {
        static const std::string_view names[] = {"press.primary", "press.secondary", "press.middle",
                                                 "scroll", "modifier"};
        for (std::size_t k = 0; k < art->size(); ++k) {
          const json::Value& e = (*art)[k];
          const bool ok =
              e.is_string() && std::find(std::begin(names), std::end(names),
                                         e.get_ref<const std::string&>()) != std::end(names);
          if (ok) {
            articulated.push_back(e);
          } else {
            add(out, p + ".articulated[" + std::to_string(k) + "]",
                std::string("must be one of: ") + kArticulatedNames);
          }
        }
      }
    }
    r["articulated"] = std::move(articulated);
    const json::Value* history = member(item, "history");
    if (history && !number_in(history, 0, 5))
      add(out, p + ".history", "seconds this cursor looks back, 0 to 5");
    r["history"] =
        history && history->is_number() && history->get<double>() >= 0 ? *history : json::Value(0);
    if (member(item, "pointer")) {
      add(out, p + ".pointer",
          "a cursor already draws from the pointer: its look-back is `history`");
    }
    for (const char* k : {"loop", "at"}) {
      if (member(item, k)) {
        add(out, p + "." + k,
            "means nothing for a cursor: its clock is the pointer's, and a still's instant is the "
            "capture's own");
      }
    }
    const json::Value* animated = member(item, "animated");
    r["animated"] = animated && animated->is_boolean() && animated->get<bool>();
    json::Value drawing = read_drawing_options(item, p, out);
    const json::Value* backdrop = member(item, "backdrop");
    if (backdrop && !backdrop->is_boolean()) {
      add(out, p + ".backdrop",
          "must be true or false: whether the shader samples the screen behind the cursor");
    }
    const bool backdrop_on = backdrop && backdrop->is_boolean() && backdrop->get<bool>();
    if (backdrop_on && drawing["backend"] != "webgpu") {
      add(out, p + ".backdrop",
          "the backdrop is read through a shader, so a cursor declaring it is \"webgpu\"");
    }
    if (icon && !icon_ok) {
      add(out, p + ".icon",
          "the picture a picker shows for this cursor, drawn over its bounds: a file inside the "
          "plugin's own folder, named relative to the manifest");
    }
    r["backdrop"] = backdrop_on;
    for (auto it = drawing.begin(); it != drawing.end(); ++it) r[it.key()] = *it;
    return r;
  }
  json::Value r = validate_layer_options(item, p, out, "picture");
  if (r["backend"] != "webgpu") {
    add(out, p + ".backend", "a surface reads the picture through a shader, so it is \"webgpu\"");
  }
  return r;
}

json::Value fixture_picture() {
  return json::Value{{"path", "fixture"}, {"version", "1"}};
}

json::Value with_fixture_pictures(const json::Value& options, const json::Value& values) {
  json::Value out = values.is_object() ? values : json::Value::object();
  const json::Value* params = member(options, "params");
  if (!params || !params->is_array()) return out;
  for (const auto& e : *params) {
    const json::Value* kind = member(e, "kind");
    const json::Value* key = member(e, "key");
    if (kind && kind->is_string() && *kind == "picture" && key && key->is_string()) {
      out[key->get<std::string>()] = fixture_picture();
    }
  }
  return out;
}

// ---- The document --------------------------------------------------------------------------

std::variant<CheckedManifest, Problems> validate_manifest(std::string_view text,
                                                          std::string_view folder_name) {
  Problems out;
  json::Fault fault;
  auto parsed = json::parse(text, json::ParseOptions{}, &fault);
  if (!parsed.ok()) return Problems{{"", "not valid JSON: " + fault.text()}};
  const json::Value& doc = parsed.value();
  if (!doc.is_object()) return Problems{{"", "must be a JSON object"}};
  CheckedManifest m;

  const json::Value* id = member(doc, "id");
  if (!id || !id->is_string()) {
    add(out, "id", "required: a lowercase url-safe id");
  } else if (!is_plugin_id(id->get_ref<const std::string&>())) {
    add(out, "id", "must be lowercase letters, digits and dashes, 1-64 long");
  } else if (*id != folder_name) {
    add(out, "id",
        "must equal the directory's name, which is \"" + std::string(folder_name) +
            "\": a capture records this id");
  }
  const json::Value* name = member(doc, "name");
  if (is_blank_text(name)) {
    add(out, "name", "required: what to call this in the UI");
  } else if (utf16_length(name->get_ref<const std::string&>()) > 80) {
    add(out, "name", "at most 80 characters");
  }
  const json::Value* api = member(doc, "api");
  if (!api || !api->is_number()) {
    add(out, "api", "required: 1");
  } else if (api->get<double>() != 1) {
    add(out, "api", "this build understands api 1, not " + plain_number(*api));
  }
  const json::Value* license = member(doc, "license");
  if (is_blank_text(license))
    add(out, "license", "required: an SPDX id like MIT, or the licence's name");
  for (const char* key : {"icon", "readme"}) {
    const json::Value* v = member(doc, key);
    if (v && !(v->is_string() && is_plugin_relative_file(v->get_ref<const std::string&>()))) {
      add(out, key, kInsideFolder);
    }
  }

  if (const json::Value* assets = member(doc, "assets")) {
    if (!assets->is_object()) {
      add(out, "assets",
          "must map a name to { kind, file }, like { \"skin\": { \"kind\": \"image\", \"file\": "
          "\"skin.png\" } }");
    } else if (assets->size() > 16) {
      add(out, "assets",
          "at most 16 assets, and this plugin bundles " + std::to_string(assets->size()));
    } else {
      for (auto it = assets->begin(); it != assets->end(); ++it) {
        const std::string& an = it.key();
        const std::string p = "assets." + an;
        if (!is_lower_camel_name(an) || an.compare(0, 6, "orvane") == 0) {
          add(out, p,
              "an asset name is lower camel, at most 32 characters, not starting \"orvane\"");
          continue;
        }
        if (!it->is_object()) {
          add(out, p, "must be an object with a kind and a file");
          continue;
        }
        const json::Value* kind = member(*it, "kind");
        const bool kind_ok = kind && kind->is_string() && (*kind == "image" || *kind == "mesh");
        if (!kind_ok) add(out, p + ".kind", "must be one of: image, mesh");
        const json::Value* file = member(*it, "file");
        bool file_ok = false;
        if (!file || !file->is_string()) {
          add(out, p + ".file", "required: the asset's file, inside the plugin's folder");
        } else if (!is_plugin_relative_file(file->get_ref<const std::string&>())) {
          add(out, p + ".file", kInsideFolder);
        } else {
          file_ok = true;
        }
        if (kind_ok && file_ok)
          m.assets.push_back({an, kind->get<std::string>(), file->get<std::string>()});
      }
    }
  }

  const json::Value* provides = member(doc, "provides");
  if (!provides) {
    add(out, "provides", "required: at least one thing this plugin provides");
  } else if (!provides->is_object()) {
    add(out, "provides", "must be an object");
  } else {
    for (std::string_view kind : kProvidedKinds) {
      const json::Value* list = member(*provides, kind);
      if (!list) continue;
      const std::string pk = "provides." + std::string(kind);
      if (!list->is_array()) {
        add(out, pk, "must be an array");
        continue;
      }
      if (list->empty()) {
        add(out, pk, "either list a " + std::string(noun_of(kind)) + " or leave the key out");
        continue;
      }
      ProvidedKind provided{std::string(kind), {}};
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < list->size(); ++i) {
        const json::Value& e = (*list)[i];
        const std::string p = pk + "[" + std::to_string(i) + "]";
        if (!e.is_object()) {
          add(out, p, "must be an object");
          continue;
        }
        const json::Value* iid = member(e, "id");
        if (!iid || !iid->is_string()) {
          add(out, p + ".id", "required: a lowercase url-safe id");
        } else if (!is_plugin_id(iid->get_ref<const std::string&>())) {
          add(out, p + ".id", "must be lowercase letters, digits and dashes");
        } else if (std::find(ids.begin(), ids.end(), iid->get<std::string>()) != ids.end()) {
          add(out, p + ".id",
              "already used by an earlier " + std::string(noun_of(kind)) + ": \"" +
                  iid->get<std::string>() + "\"");
        } else {
          ids.push_back(iid->get<std::string>());
        }
        const json::Value* label = member(e, "label");
        if (is_blank_text(label)) add(out, p + ".label", "required: what the picker shows");
        const json::Value* file = member(e, "file");
        if (!file || !file->is_string()) {
          add(out, p + ".file",
              "required: the " + std::string(noun_of(kind)) + "'s file, beside the manifest");
        } else if (!is_plugin_relative_file(file->get_ref<const std::string&>())) {
          add(out, p + ".file", kInsideFolder);
        }
        json::Value options = validate_provides(kind, e, p, out);
        if (iid && iid->is_string() && label && label->is_string() && file && file->is_string()) {
          json::Value rec = json::Value::object();
          rec["id"] = *iid;
          rec["label"] = *label;
          rec["file"] = *file;
          for (auto it = options.begin(); it != options.end(); ++it) rec[it.key()] = *it;
          provided.items.push_back(std::move(rec));
        }
      }
      if (!provided.items.empty()) m.provides.push_back(std::move(provided));
    }
    for (auto it = provides->begin(); it != provides->end(); ++it) {
      if (std::find(std::begin(kProvidedKinds), std::end(kProvidedKinds), it.key()) ==
          std::end(kProvidedKinds)) {
        add(out, "provides." + it.key(), std::string("this build understands ") + kKnownKinds);
      }
    }
    if (provides->empty()) add(out, "provides", std::string("expected one of ") + kKnownKinds);
  }

  if (!out.empty()) return out;
  m.id = id->get<std::string>();
  m.name = name->get<std::string>();
  m.license = license->get<std::string>();
  m.api = api->get<double>();
  if (const json::Value* v = member(doc, "icon")) m.icon = v->get<std::string>();
  if (const json::Value* v = member(doc, "readme")) m.readme = v->get<std::string>();
  return m;
}

}  // namespace orvane::cli::plugin
