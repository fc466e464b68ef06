// Parameters that a plugin's manifest declares and the values a user gives them: the
// declaration, the gradient value with its JSON form and painting stops, and the picture value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {

enum class ParamKind { length, fraction, color, gradient, text, toggle, choice, picture, seed };

struct ParamSpec {
  ParamKind kind = ParamKind::length;
  double min = 0, max = 0;  // length only
  double maxPx = 0;         // picture only
  std::string key;
  json::Value value;  // the default; null when not given
};

// The kind named by `name` ("length", ..., "seed"), if any.
std::optional<ParamKind> param_kind_from_name(std::string_view name);

// One element of a manifest's "params" array; none when it does not make a declaration.
std::optional<ParamSpec> read_param(const json::Value& element);
// Every element of `params` that reads, in order; empty for a missing or non-array value.
std::vector<ParamSpec> read_param_declarations(const json::Value& params);
ParamSpec new_param(std::string key, ParamKind kind, json::Value value, double min = 0,
                    double max = 0, double max_px = 0);
ParamSpec new_length_param(std::string key, double min, double max, double value);

struct GradientStop {
  std::string color;
  double at = 0;
};

enum class GradientShape { linear, radial, conic };

struct GradientValue {
  std::optional<std::pair<double, double>> origin;
  std::string from;
  std::string to;
  std::vector<GradientStop> mid;
  double angle = 0;
  GradientShape shape = GradientShape::linear;
};

struct PaintStop {
  std::string color;
  double offset = 0;
};

std::optional<GradientStop> read_gradient_stop(const json::Value& v);
std::optional<GradientValue> read_gradient_value(const json::Value& v);
json::Value write_gradient_value(const GradientValue& g);
// from at 0, the mid stops sorted by their place (equal places keep their order), to at 1.
std::vector<PaintStop> gradientStops(const GradientValue& g);

struct PictureValue {
  std::string path;
  std::string version;
};
std::optional<PictureValue> read_picture_value(const json::Value& v);

}  // namespace orvane::plugin_api
