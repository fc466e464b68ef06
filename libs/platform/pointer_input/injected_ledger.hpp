// What this program fakes through XTest, noted so that watchers that see the event come
// back can tell it from the local hand: a matching event seen within a second of being
// faked counts as injected (and is taken off the ledger); any other XTest input (another
// program's) is the local hand.
#pragma once

#include <cstdint>

namespace orvane::platform {

enum class FakedKind : std::uint8_t { key, button, motion };

// Notes one faked press or release of a key code or button, or one faked motion (detail
// 0, down true).
void note_faked(FakedKind kind, unsigned detail, bool down);
// Takes a matching note off the ledger; answers whether there was one.
bool take_faked(FakedKind kind, unsigned detail, bool down);

}  // namespace orvane::platform
