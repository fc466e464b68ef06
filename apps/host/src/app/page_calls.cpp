#include "app/page_calls.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"

namespace orvane::app {

namespace shell = platform::shell;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShellPrefix = "plugin:";
constexpr std::string_view kClientTarget = "orvane::client";

using Reply = shell::CallReply;

void answer(const Reply& reply, const Result<json::Value>& result) {
  if (result.ok()) {
    reply(true, json::write(*result));
  } else {
    reply(false, json::json_string(result.error_text()));
  }
}

std::optional<std::string> text_arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

json::Value position_json(shell::Position p) {
  return {{"x", p.x}, {"y", p.y}};
}
json::Value size_json(shell::Size s) {
  return {{"width", s.width}, {"height", s.height}};
}
json::Value monitor_json(const shell::Monitor& m) {
  return {{"name", m.name},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"scaleFactor", m.scale_factor}};
}

template <class T>
Result<json::Value> as_json(const Result<T>& r, json::Value (*convert)(T)) {
  if (!r.ok()) return r.error();
  return convert(*r);
}

// The file dialogs' options: {"options": {"title", "defaultPath", "filters", "multiple",
// "directory"}}.
shell::FileDialog dialog_options(const json::Value& args, const std::string& label) {
  shell::FileDialog d;
  d.parent_label = label;
  auto it = args.find("options");
  const json::Value& o = (it != args.end() && it->is_object()) ? *it : args;
  if (auto t = text_arg(o, "title")) d.title = *t;
  if (auto p = text_arg(o, "defaultPath")) d.default_path = fs::path(*p);
  d.multiple = bool_arg(o, "multiple");
  d.directory = bool_arg(o, "directory");
  if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
    for (const auto& filter : *f) {
      if (!filter.is_object()) continue;
      shell::FileFilter ff;
      if (auto n = text_arg(filter, "name")) ff.name = *n;
      if (auto e = filter.find("extensions"); e != filter.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string()) ff.extensions.push_back(ext.get<std::string>());
        }
      }
      d.filters.push_back(std::move(ff));
    }
  }
  return d;
}

class ShellCommands {
 public:
  ShellCommands(std::shared_ptr<AppHandle> app,
                std::shared_ptr<const config::PermissionAuthority> authority)
      : app_(std::move(app)), authority_(std::move(authority)) {}

  void run(const std::string& id, const json::Value& args, const std::string& label,
           const Reply& reply) {
    const std::string_view name = std::string_view(id).substr(kShellPrefix.size());
    shell::Shell& sh = *app_->shell;
    if (name == "app|version") return answer(reply, json::Value(std::string(config::kVersionText)));
    if (name == "app|name") return answer(reply, json::Value(std::string(config::kProductName)));
    if (name == "app|identifier")
      return answer(reply, json::Value(std::string(config::kIdentifier)));
    if (name == "event|listen") return answer(reply, json::Value(next_listener_++));
    if (name == "event|unlisten") return answer(reply, json::Value());
    if (name == "event|emit" || name == "event|emit_to") {
      auto event = text_arg(args, "event");
      if (!event) return answer(reply, fail("invalid args `event` for command `emit`"));
      auto p = args.find("payload");
      const std::string payload = p == args.end() ? "null" : json::write(*p);
      if (name == "event|emit") {
        sh.emit(*event, payload);
      } else {
        auto target = args.find("target");
        std::optional<std::string> to;
        if (target != args.end() && target->is_string()) to = target->get<std::string>();
        if (target != args.end() && target->is_object()) to = text_arg(*target, "label");
        if (to) {
          sh.emit_to(*to, *event, payload);
        } else {
          sh.emit(*event, payload);
        }
      }
      return answer(reply, json::Value());
    }
    if (name == "log|log") {
      auto level_it = args.find("level");
      const int level =
          level_it != args.end() && level_it->is_number_integer() ? level_it->get<int>() : 3;
      const log::Level lv = level <= 1   ? log::Level::trace
                            : level == 2 ? log::Level::debug
                            : level == 3 ? log::Level::info
                            : level == 4 ? log::Level::warn
                                         : log::Level::error;
      std::vector<log::Field> fields{{"window", label}};
      if (auto loc = text_arg(args, "location")) fields.push_back({"location", *loc});
      log::emit(lv, kClientTarget, text_arg(args, "message").value_or(""), std::move(fields));
      return answer(reply, json::Value());
    }
    if (name == "opener|open_url") {
      auto url = text_arg(args, "url");
      if (!url) return answer(reply, fail("invalid args `url` for command `open_url`"));
      const bool names_program = args.contains("with") && !args.at("with").is_null();
      if (Status ok = config::check_opener_url(authority_->grants(), *url, names_program); !ok.ok())
        return answer(reply, ok.error());
      if (Status opened = sh.open_url(*url); !opened.ok()) return answer(reply, opened.error());
      return answer(reply, json::Value());
    }
    if (name == "opener|reveal_item_in_dir") {
      std::vector<std::string> paths;
      if (auto p = text_arg(args, "path")) paths.push_back(*p);
      if (auto ps = args.find("paths"); ps != args.end() && ps->is_array()) {
        for (const auto& p : *ps) {
          if (p.is_string()) paths.push_back(p.get<std::string>());
        }
      }
      if (paths.empty())
        return answer(reply, fail("invalid args `path` for command `reveal_item_in_dir`"));
      for (const auto& p : paths) {
        if (Status st = sh.reveal(p); !st.ok()) return answer(reply, st.error());
      }
      return answer(reply, json::Value());
    }
    if (name == "dialog|open" || name == "dialog|save") {
      const bool save = name == "dialog|save";
      shell::FileDialog d = dialog_options(args, label);
      const bool many = d.multiple && !save;
      auto done = [reply, many](std::optional<std::vector<fs::path>> chosen) {
        if (!chosen || chosen->empty()) return answer(reply, json::Value());
        if (!many) return answer(reply, json::Value(chosen->front().string()));
        json::Value list = json::Value::array();
        for (const auto& p : *chosen) list.push_back(p.string());
        answer(reply, list);
      };
      if (save) {
        sh.choose_save_path(std::move(d), done);
      } else {
        sh.choose_files(std::move(d), done);
      }
      return;
    }
    if (name == "dialog|message") {
      shell::MessageDialog m;
      m.parent_label = label;
      m.message = text_arg(args, "message").value_or("");
      m.title = text_arg(args, "title").value_or("");
      const std::string kind = text_arg(args, "kind").value_or("info");
      m.kind = kind == "error"     ? shell::MessageKind::error
               : kind == "warning" ? shell::MessageKind::warning
                                   : shell::MessageKind::info;
      const std::string buttons = text_arg(args, "buttons").value_or("Ok");
      m.buttons = buttons == "OkCancel" ? shell::MessageButtons::ok_cancel
                  : buttons == "YesNo"  ? shell::MessageButtons::yes_no
                                        : shell::MessageButtons::ok;
      sh.show_message(std::move(m), [reply](bool yes) { answer(reply, json::Value(yes)); });
      return;
    }
    if (name.substr(0, 7) == "window|") return window_command(name.substr(7), args, label, reply);
    answer(reply, fail(commands::not_available_text(id)));
  }

 private:
  void window_command(std::string_view cmd, const json::Value& args, const std::string& caller,
                      const Reply& reply) {
    shell::Shell& sh = *app_->shell;
    if (cmd == "available_monitors") {
      json::Value list = json::Value::array();
      for (const auto& m : sh.monitors()) list.push_back(monitor_json(m));
      return answer(reply, list);
    }
    if (cmd == "primary_monitor") {
      auto m = sh.primary_monitor();
      return answer(reply, m ? monitor_json(*m) : json::Value());
    }
    if (cmd == "cursor_position") {
      auto p = sh.cursor_position();
      if (!p) return answer(reply, fail("the pointer position cannot be read"));
      return answer(reply, position_json(*p));
    }
    // A page may name another window than its own; the command then acts on that window
    // only when the window's own grants allow the command as well.
    const std::string label = text_arg(args, "label").value_or(caller);
    if (label != caller) {
      const std::string id = "plugin:window|" + std::string(cmd);
      if (!authority_->check(id, label, label, config::PageOrigin::program()).ok()) {
        return answer(reply, fail(config::acl_refusal_text(id) + " on window " + label));
      }
    }
    auto w = sh.window(label);
    if (!w) return answer(reply, fail("window not found"));
    if (cmd == "title") return answer(reply, json::Value(w->title()));
    if (cmd == "scale_factor") {
      auto s = w->scale_factor();
      return answer(reply, s.ok() ? Result<json::Value>(json::Value(*s)) : s.error());
    }
    if (cmd == "inner_size") return answer(reply, as_json(w->inner_size(), &size_json));
    if (cmd == "outer_size") return answer(reply, as_json(w->outer_size(), &size_json));
    if (cmd == "inner_position") return answer(reply, as_json(w->inner_position(), &position_json));
    if (cmd == "outer_position") return answer(reply, as_json(w->outer_position(), &position_json));
    if (cmd == "is_visible") return answer(reply, json::Value(w->is_visible()));
    if (cmd == "is_focused") return answer(reply, json::Value(w->is_focused()));
    if (cmd == "is_minimized") return answer(reply, json::Value(w->is_minimized()));
    if (cmd == "is_maximized") return answer(reply, json::Value(w->is_maximized()));
    if (cmd == "is_always_on_top") return answer(reply, json::Value(w->is_always_on_top()));
    if (cmd == "current_monitor") {
      auto pos = w->outer_position();
      auto size = w->outer_size();
      if (!pos.ok() || !size.ok()) return answer(reply, json::Value());
      const shell::Position centre{
          static_cast<std::int32_t>(pos->x + static_cast<std::int64_t>(size->width) / 2),
          static_cast<std::int32_t>(pos->y + static_cast<std::int64_t>(size->height) / 2)};
      for (const auto& m : sh.monitors()) {
        if (centre.x >= m.position.x &&
            centre.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
            centre.y >= m.position.y &&
            centre.y < m.position.y + static_cast<std::int64_t>(m.size.height))
          return answer(reply, monitor_json(m));
      }
      return answer(reply, json::Value());
    }
    if (cmd == "set_focus") {
      Status st = w->focus();
      return answer(reply, st.ok() ? Result<json::Value>(json::Value()) : st.error());
    }
    answer(reply, fail(commands::not_available_text("plugin:window|" + std::string(cmd))));
  }

  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<const config::PermissionAuthority> authority_;
  std::atomic<std::uint64_t> next_listener_{1};
};

}  // namespace

shell::CallHandler make_call_handler(std::shared_ptr<AppHandle> app,
                                     std::shared_ptr<const commands::Handler> handler,
                                     std::shared_ptr<const config::PermissionAuthority> authority) {
  auto shell_commands = std::make_shared<ShellCommands>(app, authority);
  std::weak_ptr<AppHandle> weak = app;
  return [weak, handler, authority, shell_commands](shell::PageCall call, Reply reply) {
    auto app = weak.lock();
    if (!app) return reply(false, json::json_string("the program is shutting down"));
    const bool local = commands::is_local_origin(call.origin);
    Result<json::Value> args = call.args_json.empty() ? Result<json::Value>(json::Value::object())
                                                      : json::parse(call.args_json);
    if (!args.ok()) {
      return reply(false, json::json_string("invalid args for command `" + call.command +
                                            "`: " + args.error_text()));
    }
    if (std::string_view(call.command).substr(0, kShellPrefix.size()) == kShellPrefix) {
      const config::PageOrigin origin =
          local ? config::PageOrigin::program() : config::PageOrigin::remote(call.origin);
      auto allowed = authority->check(call.command, call.window_label, call.window_label, origin);
      if (!allowed.ok()) return reply(false, json::json_string(allowed.error_text()));
      shell_commands->run(call.command, *args, call.window_label, reply);
      return;
    }
    commands::Caller caller{call.window_label, call.origin, true};
    handler->invoke(call.command, commands::Payload::json(std::move(*args)), std::move(caller),
                    app->state, [reply](commands::Reply r) {
                      if (r.raw) return reply.bytes(std::move(r.body));
                      reply(r.ok, std::move(r.body));
                    });
  };
}

}  // namespace orvane::app
