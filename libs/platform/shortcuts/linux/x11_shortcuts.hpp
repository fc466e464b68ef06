// Global shortcuts on X11: each chord is a passive key grab on the root window, made for
// every combination of the lock modifiers (Caps Lock, Num Lock) so that they do not matter.
// A thread of the service owns its own display connection, makes the grabs asked of it and
// reads the key events; registrations from any thread are handed to it and waited for.
#pragma once

#include <memory>

#include "orvane/base/result.hpp"
#include "platform/shortcuts/shortcuts.hpp"

namespace orvane::platform::shortcuts {

// Fails when no display can be opened ("no display for global shortcuts").
Result<std::shared_ptr<GlobalShortcuts>> x11_global_shortcuts();

}  // namespace orvane::platform::shortcuts
