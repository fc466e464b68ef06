#include "local_input/monitor_backend.hpp"

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"

namespace orvane::local_input {
namespace {

class MonitorBackendAdapter final : public hub::VirtualMonitorBackend {
 public:
  explicit MonitorBackendAdapter(std::shared_ptr<VirtualMonitors> monitors) : vm_(std::move(monitors)) {}

  bool supported() const override { return vm_->supported(); }
  bool ready() const override { return vm_->virtual_monitor_state(); }

  Result<std::uint32_t> create(std::uint32_t width, std::uint32_t height,
                               std::uint32_t serial) override {
    auto made = vm_->create(width, height, MonitorIdentity{0x6A36, 0x6B1D, serial});
    if (auto* n = std::get_if<std::uint32_t>(&made)) return *n;
    return fail(std::string(virtual_monitor_error_text(std::get<VirtualMonitorError>(made))));
  }
  bool is_separate_display(std::uint32_t display) override {
    return vm_->is_separate_display(display);
  }
  bool place_after_others(std::uint32_t display) override {
    return vm_->place_after_others(display);
  }
  bool place(std::uint32_t display, std::uint8_t side, std::optional<std::uint32_t> anchor,
             std::int32_t dx, std::int32_t dy) override {
    Placement p;
    p.side = static_cast<LayoutSide>(side > 3 ? 1 : side);
    p.anchor = anchor;
    p.dx = dx;
    p.dy = dy;
    return vm_->place(display, p);
  }
  std::vector<std::pair<std::uint32_t, std::array<double, 4>>> display_rects() override {
    std::vector<std::pair<std::uint32_t, std::array<double, 4>>> out;
    for (const auto& [n, r] : vm_->display_rects()) {
      out.emplace_back(n, std::array<double, 4>{r.x, r.y, r.width, r.height});
    }
    return out;
  }
  void destroy(std::uint32_t display) override { vm_->destroy(display); }
  std::vector<std::uint32_t> created_displays() override { return vm_->created_displays(); }
  Status set_up() override { return vm_->set_up_display_helper(); }
  Status remove() override { return vm_->remove_display_helper(); }

 private:
  std::shared_ptr<VirtualMonitors> vm_;
};

}  // namespace

std::shared_ptr<hub::VirtualMonitorBackend> virtual_monitor_backend(
    std::shared_ptr<VirtualMonitors> monitors) {
  return std::make_shared<MonitorBackendAdapter>(std::move(monitors));
}

std::shared_ptr<hub::VirtualMonitorBackend> x11_virtual_monitor_backend() {
  std::shared_ptr<platform::VirtualDisplayServer> server;
  if (auto s = platform::x11_virtual_display_server(); s.ok()) server = s.value();
  return virtual_monitor_backend(std::make_shared<VirtualMonitors>(std::move(server)));
}

}  // namespace orvane::local_input
