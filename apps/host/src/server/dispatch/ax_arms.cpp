// Accessibility requests of a session: trees, subtrees, element actions and menus of the
// sources shared with the client. A source that is not shared, or a read that finds
// nothing, is answered with the ids and no result.
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "platform/ax_tree/ax_node_json.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "server/dispatch/arms.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/dispatch/features.hpp"
#include "server/dispatch/sources.hpp"

namespace orvane::dispatch {

namespace {

namespace h = net::host;
namespace ax = platform::ax;
using access::PermissionResource;
using M = net::ClientMessage;

constexpr std::string_view kAxLog = "orvane::server::ax";
constexpr std::size_t kMostAttachBindingIds = 64;

struct AxWiring {
  std::mutex mu;
  std::shared_ptr<const ax::AxSystem> system;
  std::shared_ptr<const DoubleClickSystem> clicks;
};

// Double-clicks wait for their target (up to 20 checks 50 ms apart) on a worker of their
// own, never on the session's task; at most four wait their turn.
struct AxDoubleClicks : BoundedWorker {
  AxDoubleClicks() : BoundedWorker("orvane-ax-click", 4) {}
};
constexpr int kClickChecks = 20;
constexpr auto kClickCheckGap = std::chrono::milliseconds(50);

// The point a double-click aims at on a node: the middle of its frame.
std::optional<std::array<double, 2>> aim_at(const ax::AxSystem& system, const std::string& source,
                                            const std::string& node_id) {
  auto node = ax::read_node_subtree(system, source, node_id, 0);
  if (!node || !node->frame) return std::nullopt;
  const auto& f = *node->frame;
  if (f[2] <= 0 || f[3] <= 0) return std::nullopt;
  return std::array<double, 2>{f[0] + f[2] / 2, f[1] + f[3] / 2};
}

void ax_double_click(const std::shared_ptr<hub::Hub>& hub, const std::string& client_id,
                     const std::shared_ptr<const ax::AxSystem>& system,
                     const std::shared_ptr<const DoubleClickSystem>& clicks,
                     const std::string& source, const std::string& node) {
  const std::string head = "ax double click on " + node + ": ";
  if (!aim_at(*system, source, node)) {
    log::emit(log::Level::debug, kAxLog, head + "nothing here to aim at");
    return;
  }
  const auto front = access::bring_source_to_front(*hub, client_id, source);
  if (front != access::FrontOutcome::brought) {
    log::emit(log::Level::debug, kAxLog, head + std::string(access::front_outcome_text(front)));
    return;
  }
  // The window may have moved on its way to the front.
  const auto point = aim_at(*system, source, node);
  if (!point) return;
  if (clicks && clicks->check_target) {
    std::optional<std::string> reason;
    for (int i = 0; i < kClickChecks; ++i) {
      reason = clicks->check_target(source, (*point)[0], (*point)[1]);
      if (!reason) break;
      if (i + 1 < kClickChecks) std::this_thread::sleep_for(kClickCheckGap);
    }
    if (reason) {
      log::emit(log::Level::debug, kAxLog, head + *reason);
      return;
    }
  }
  const bool posted = clicks && clicks->post && clicks->post((*point)[0], (*point)[1]);
  log::emit(log::Level::debug, kAxLog,
            "ax: double-click " + node + " on " + source + " \xE2\x86\x92 " +
                (posted ? "posted" : "no injector"));
}

void refresh_tree(const std::string& source) {
  if (auto refresh = slots::refresh_ax_tree.get()) refresh(source);
}

std::optional<net::Rect> rect_of(const json::Value& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  for (const auto& n : v) {
    if (!n.is_number()) return std::nullopt;
  }
  return net::Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

std::optional<std::string> text_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An attach target as the window tracker writes it (attach.hpp's to_json).
std::optional<h::AttachTarget> target_of(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  h::AttachTarget t;
  auto id = text_of(v, "id");
  auto frame = v.contains("frame") ? rect_of(v["frame"]) : std::nullopt;
  if (!id || !frame) return std::nullopt;
  t.id = *id;
  t.frame = *frame;
  const auto kind = text_of(v, "kind").value_or("");
  t.kind = kind == "screen"   ? h::AttachTargetKind::screen
           : kind == "window" ? h::AttachTargetKind::window
                              : h::AttachTargetKind::element;
  t.role = text_of(v, "role");
  t.label = text_of(v, "label");
  t.app = text_of(v, "app");
  t.covered = v.contains("covered") && v["covered"].is_boolean() && v["covered"].get<bool>();
  if (auto kids = v.find("children"); kids != v.end() && kids->is_array()) {
    for (const auto& k : *kids) {
      if (auto child = target_of(k)) t.children.push_back(std::move(*child));
    }
  }
  return t;
}

std::shared_ptr<const ax::AxSystem> ax_system_of(hub::Hub& hub) {
  auto& w = hub.area<AxWiring>();
  std::lock_guard lock(w.mu);
  return w.system;
}

bool may(SessionState& s, PermissionResource r) {
  return s.client_id && access::check_or_ask_permission(*s.hub, *s.client_id, r);
}

std::optional<json::Value> tree_json(const std::optional<ax::AxNode>& node) {
  if (!node) return std::nullopt;
  return ax::ax_node_to_value(*node);
}

}  // namespace

std::shared_ptr<const ax::AxSystem> shared_ax_system(hub::Hub& hub) {
  return ax_system_of(hub);
}

void set_double_click_system(hub::Hub& hub, DoubleClickSystem system) {
  auto& w = hub.area<AxWiring>();
  std::lock_guard lock(w.mu);
  w.clicks = std::make_shared<const DoubleClickSystem>(std::move(system));
}

void set_ax_system(hub::Hub& hub, std::shared_ptr<const ax::AxSystem> system) {
  auto& w = hub.area<AxWiring>();
  std::lock_guard lock(w.mu);
  w.system = std::move(system);
}

Replies handle_ax_message(SessionState& s, const M& m) {
  Replies r;
  if (!s.client_id) return r;
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  const auto system = ax_system_of(hub);
  // Reads and actions reach only the sources shared with this client.
  auto readable = [&](const std::string& id) {
    return system && is_shared_with_client(hub, id, s.client_id);
  };
  if (auto* p = m.get_if<M::RequestAxTree>()) {
    if (!may(s, PermissionResource::input)) return r;
    x.ax_source = p->source_id;
    h::AxTree reply{p->source_id, std::nullopt, std::nullopt, std::nullopt};
    if (readable(p->source_id)) {
      if (auto b = system->bounds_of(p->source_id)) {
        reply.capture_rect =
            net::Rect{static_cast<double>(b->x), static_cast<double>(b->y),
                      static_cast<double>(b->width), static_cast<double>(b->height)};
      }
      reply.root = tree_json(ax::read_source_tree(*system, p->source_id));
    }
    r.deliver(std::move(reply));
  } else if (auto* p = m.get_if<M::RequestAxSubtree>()) {
    if (!may(s, PermissionResource::input)) return r;
    h::AxSubtree reply{p->source_id, p->node_id, p->from, std::nullopt};
    if (readable(p->source_id)) {
      reply.root = tree_json(ax::read_node_subtree(*system, p->source_id, p->node_id,
                                                   static_cast<std::size_t>(p->from.value_or(0))));
    }
    r.deliver(std::move(reply));
  } else if (auto* p = m.get_if<M::RequestAxAction>()) {
    if (!may(s, PermissionResource::input) || !readable(p->source_id)) return r;
    const auto kind = static_cast<ax::AxActionKind>(p->action);
    if (kind == ax::AxActionKind::double_click) {
      std::shared_ptr<const DoubleClickSystem> clicks;
      {
        auto& w = hub.area<AxWiring>();
        std::lock_guard lock(w.mu);
        clicks = w.clicks;
      }
      const bool queued =
          hub.area<AxDoubleClicks>().submit([hub = s.hub, client = *s.client_id, system, clicks,
                                             source = p->source_id, node = p->node_id] {
            ax_double_click(hub, client, system, clicks, source, node);
            refresh_tree(source);
          });
      if (!queued) {
        log::emit(log::Level::debug, kAxLog,
                  "ax double click on " + p->node_id + ": other double-clicks wait their turn");
      }
      return r;
    }
    const auto action = ax::element_action_for(kind, p->value, p->value);
    if (!action) {
      log::emit(log::Level::debug, kAxLog,
                "ax " + std::string(ax::action_kind_tag(kind)) + " on " + p->node_id +
                    ": nothing to do it with");
      return r;
    }
    std::optional<std::string> way;
    if (p->node_id.find('!') != std::string::npos) {
      way = ax::act_in_menu(*system, p->source_id, p->node_id, *action, p->expect).way;
    } else {
      way = ax::act_on_node(*system, p->source_id, p->node_id, *action, p->expect);
    }
    log::emit(log::Level::debug, kAxLog,
              "ax " + std::string(ax::log_name(*action)) + " on " + p->node_id + ": " +
                  way.value_or("nothing took it"));
    // The tree is read again so that its watchers see what the action changed.
    refresh_tree(p->source_id);
  } else if (auto* p = m.get_if<M::RequestAxMenu>()) {
    if (!may(s, PermissionResource::input) || !readable(p->source_id)) return r;
    if (auto menu = ax::read_menu(*system, p->source_id, p->node_id)) {
      r.deliver(h::AxMenu{p->source_id, p->node_id, ax::ax_node_to_value(*menu)});
    }
  } else if (auto* p = m.get_if<M::CloseAxMenu>()) {
    if (!may(s, PermissionResource::input) || !readable(p->source_id)) return r;
    ax::close_menu_of_node(*system, p->source_id, p->node_id);
  } else if (auto* p = m.get_if<M::RequestAttachTargets>()) {
    if (!may(s, PermissionResource::drawing)) return r;
    x.attach_source = p->source_id;
    h::AttachTargets reply{p->source_id, std::nullopt, std::nullopt, false};
    const auto read = slots::read_attach_targets.get();
    if (read && is_shared_with_client(hub, p->source_id, s.client_id)) {
      const json::Value got = read(p->source_id);
      if (got.is_object()) {
        if (got.contains("captureRect")) reply.capture_rect = rect_of(got["captureRect"]);
        if (got.contains("root")) reply.root = target_of(got["root"]);
        reply.ax_ready =
            got.contains("axReady") && got["axReady"].is_boolean() && got["axReady"].get<bool>();
      }
    }
    r.deliver(std::move(reply));
  } else if (auto* p = m.get_if<M::AttachBindings>()) {
    if (!may(s, PermissionResource::drawing)) return r;
    x.attach_source = p->source_id;
    if (!is_shared_with_client(hub, p->source_id, s.client_id)) {
      x.attach_bindings.clear();
    } else {
      const std::size_t n = std::min(p->ids.size(), kMostAttachBindingIds);
      x.attach_bindings.assign(p->ids.begin(), p->ids.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The attach tracker follows the bound targets; their poses come back to the session.
    if (auto bind = session::slots::bind_attach_targets.get()) {
      bind(s.attach_key, p->source_id, x.attach_bindings);
    }
  }
  return r;
}

}  // namespace orvane::dispatch
