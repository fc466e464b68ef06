#include "hud/activation.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "orvane/base/log.hpp"
#include "platform/shell/shell.hpp"
#include "platform/window_front/window_front.hpp"

namespace orvane::hud {

namespace {

constexpr std::string_view kActivationLog = "orvane::crop";

std::mutex g_activation_env_mu;
std::shared_ptr<const ActivationEnv> g_activation_env;

// The one note of the process.
std::mutex g_held_note_mu;
std::optional<ForegroundNote> g_held_note;

std::shared_ptr<const ActivationEnv> activation_env() {
  std::lock_guard lock(g_activation_env_mu);
  return g_activation_env;
}

bool activation_starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool activation_window_visible(const platform::shell::Shell& shell, std::string_view label) {
  const auto w = shell.window(label);
  return w && w->is_visible();
}

bool activation_window_focused(const platform::shell::Shell& shell, std::string_view label) {
  const auto w = shell.window(label);
  return w && w->is_focused();
}

}  // namespace

std::string describe(const ForegroundNote& note) {
  switch (note.kind) {
    case ForegroundNote::Kind::other_app:
      return "other app (pid " + std::to_string(note.pid) + ")";
    case ForegroundNote::Kind::our_window:
      return "our window";
    case ForegroundNote::Kind::nothing:
      break;
  }
  return "nothing";
}

std::string_view activation_outcome_name(ActivationOutcome outcome) {
  switch (outcome) {
    case ActivationOutcome::activated:
      return "activated";
    case ActivationOutcome::refused:
      return "refused";
    case ActivationOutcome::no_window:
      break;
  }
  return "no window";
}

void set_activation_env(std::shared_ptr<const ActivationEnv> env) {
  std::lock_guard lock(g_activation_env_mu);
  g_activation_env = std::move(env);
}

bool is_crop_label(std::string_view label) {
  return label.size() > 4 && activation_starts_with(label, "crop:");
}

bool our_ordinary_window_focused() {
  const auto env = activation_env();
  if (!env || !env->shell) return false;
  const auto& shell = *env->shell;
  if (activation_window_focused(shell, "main")) return true;
  for (const auto& label : shell.window_labels()) {
    if (label.size() > 8 && activation_starts_with(label, "capture:") && activation_window_focused(shell, label)) {
      return true;
    }
  }
  return false;
}

ForegroundNote observe_foreground(std::string_view why) {
  const auto env = activation_env();
  ForegroundNote note;
  std::optional<std::uint32_t> front;
  if (env && env->front) front = env->front->active_window_process();
  const std::uint32_t ours = env ? env->own_pid : 0;
  if (front && *front != 0 && *front != ours) {
    note = ForegroundNote{ForegroundNote::Kind::other_app, *front};
  } else if (our_ordinary_window_focused()) {
    note.kind = ForegroundNote::Kind::our_window;
  }
  if (log::enabled(log::Level::debug, kActivationLog)) {
    std::optional<std::uint32_t> again;
    if (env && env->front) again = env->front->active_window_process();
    log::emit(log::Level::debug, kActivationLog, "noted what was in front",
              {{"why", std::string(why)},
               {"noted", describe(note)},
               {"frontmost", again ? std::to_string(*again) : "none"},
               {"ours", std::to_string(ours)},
               {"ordinary_focused", our_ordinary_window_focused() ? "true" : "false"}});
  }
  return note;
}

void note_foreground_window(std::string_view why) {
  std::lock_guard lock(g_held_note_mu);
  if (g_held_note) {
    log::emit(log::Level::debug, kActivationLog, "the held note outlived its episode; re-noting",
              {{"why", std::string(why)}});
  }
  g_held_note = observe_foreground(why);
}

std::optional<ForegroundNote> held_foreground_note() {
  std::lock_guard lock(g_held_note_mu);
  return g_held_note;
}

bool our_surface_up() {
  const auto env = activation_env();
  if (!env) return false;
  if (env->shell) {
    const auto& shell = *env->shell;
    for (const auto& label : shell.window_labels()) {
      if (is_crop_label(label) && activation_window_visible(shell, label)) return true;
    }
    if (activation_window_visible(shell, "controls-hud")) return true;
    if (activation_window_visible(shell, "hud")) return true;
  }
  if (env->capture_window_open && env->capture_window_open()) return true;
  return env->host_drawing_on && env->host_drawing_on();
}

ActivationOutcome activate_process_window(std::uint32_t pid) {
  const auto env = activation_env();
  if (!env || !env->front) return ActivationOutcome::refused;
  const std::uint32_t window = env->front->topmost_window_of_process(pid);
  if (window == 0) return ActivationOutcome::no_window;
  switch (env->front->bring_to_front(window)) {
    case platform::FrontResult::activated:
      return ActivationOutcome::activated;
    case platform::FrontResult::not_found:
      return ActivationOutcome::no_window;
    case platform::FrontResult::unsupported:
    case platform::FrontResult::declined:
      break;
  }
  return ActivationOutcome::refused;
}

void restore_noted_foreground(const ForegroundNote& note) {
  switch (note.kind) {
    case ForegroundNote::Kind::other_app: {
      const ActivationOutcome outcome = activate_process_window(note.pid);
      if (outcome == ActivationOutcome::activated) {
        log::emit(log::Level::debug, kActivationLog, "handed activation back to another app",
                  {{"pid", std::to_string(note.pid)}});
      } else {
        log::emit(log::Level::warn, kActivationLog, "activation refused; letting go instead",
                  {{"pid", std::to_string(note.pid)},
                   {"e", std::string(activation_outcome_name(outcome))}});
      }
      return;
    }
    case ForegroundNote::Kind::our_window:
      log::emit(log::Level::debug, kActivationLog,
                "staying active: one of our windows was in front");
      return;
    case ForegroundNote::Kind::nothing:
      log::emit(log::Level::debug, kActivationLog, "let go of active status",
                {{"still_active", "false"}});
      return;
  }
}

void hand_back_activation() {
  if (our_surface_up()) {
    log::emit(log::Level::debug, kActivationLog, "a surface of ours is still up; keeping the note");
    return;
  }
  std::optional<ForegroundNote> note;
  {
    std::lock_guard lock(g_held_note_mu);
    note = std::exchange(g_held_note, std::nullopt);
  }
  if (!note) return;
  const auto env = activation_env();
  if (note->kind == ForegroundNote::Kind::other_app && env && env->run_aside) {
    env->run_aside([note = *note] { restore_noted_foreground(note); });
    return;
  }
  restore_noted_foreground(*note);
}

}  // namespace orvane::hud
