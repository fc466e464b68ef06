#include "orvane/framing/workspace.hpp"

namespace orvane::framing {

FramingWorkspace::FramingWorkspace(LayerSource source)
    : source_(std::move(source)), notes_(std::make_shared<plugin_api::PluginNotes>()) {}

std::unique_ptr<FramingWorkspace> FramingWorkspace::with_source(LayerSource source) {
  return std::make_unique<FramingWorkspace>(std::move(source));
}

FramingPluginLayer* FramingWorkspace::frame_layer(std::string_view reference) {
  return layer(LayerKind::frames, reference);
}

FramingPluginLayer* FramingWorkspace::ground_layer(std::string_view reference) {
  return layer(LayerKind::grounds, reference);
}

FramingPluginLayer* FramingWorkspace::layer(LayerKind kind, std::string_view reference) {
  auto& cache = kind == LayerKind::frames ? frames_ : grounds_;
  auto it = cache.find(reference);
  if (it == cache.end()) {
    std::unique_ptr<FramingPluginLayer> loaded;
    if (source_)
      if (auto item = source_(kind, reference))
        loaded = FramingPluginLayer::load(*item, kind, reference, notes_);
    it = cache.emplace(std::string(reference), std::move(loaded)).first;
  }
  return it->second.get();
}

std::unique_ptr<FramingWorkspace> new_framing_workspace() {
  return std::make_unique<FramingWorkspace>(nullptr);
}

}  // namespace orvane::framing
