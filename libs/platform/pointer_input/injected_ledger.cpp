#include "platform/pointer_input/injected_ledger.hpp"

#include <chrono>
#include <deque>
#include <mutex>

namespace orvane::platform {
namespace {

struct Note {
  FakedKind kind;
  unsigned detail;
  bool down;
  std::chrono::steady_clock::time_point at;
};

std::mutex g_mu;
std::deque<Note> g_notes;

void prune(std::chrono::steady_clock::time_point now) {
  while (!g_notes.empty() && now - g_notes.front().at > std::chrono::seconds(1)) {
    g_notes.pop_front();
  }
  while (g_notes.size() > 4096) g_notes.pop_front();
}

}  // namespace

void note_faked(FakedKind kind, unsigned detail, bool down) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_mu);
  prune(now);
  g_notes.push_back(Note{kind, detail, down, now});
}

bool take_faked(FakedKind kind, unsigned detail, bool down) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_mu);
  prune(now);
  for (auto it = g_notes.begin(); it != g_notes.end(); ++it) {
    if (it->kind == kind && it->detail == detail && it->down == down) {
      g_notes.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace orvane::platform
