#include "orvane/framing/workspace.hpp"

namespace orvane::framing {

FramingWorkspace::FramingWorkspace(LayerLoader loader)
    : loader_(std::move(loader)), notes_(std::make_shared<plugin_api::PluginNotes>()) {}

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
    if (loader_) loaded = loader_(kind, reference, *notes_);
    it = cache.emplace(std::string(reference), std::move(loaded)).first;
  }
  return it->second.get();
}

std::unique_ptr<FramingWorkspace> new_framing_workspace() {
  return std::make_unique<FramingWorkspace>(nullptr);
}

}  // namespace orvane::framing
