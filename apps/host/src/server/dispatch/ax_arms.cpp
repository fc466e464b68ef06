// Accessibility requests of a session: trees, subtrees, element actions and menus of the
// sources shared with the client. A source that is not shared, or a read that finds
// nothing, is answered with the ids and no result.
#include <mutex>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "platform/ax_tree/ax_node_json.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "server/dispatch/arms.hpp"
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
};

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

std::shared_ptr<const ax::AxSystem> shared_ax_system(hub::Hub& hub) { return ax_system_of(hub); }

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
        reply.capture_rect = net::Rect{static_cast<double>(b->x), static_cast<double>(b->y),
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
    // Attach targets come from the window attach tracker, which this host does not run.
    r.deliver(h::AttachTargets{p->source_id, std::nullopt, std::nullopt, false});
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
