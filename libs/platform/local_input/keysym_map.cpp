// The one map between X keysyms and the key codes of the key tables.
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "platform/local_input/raw_input.hpp"

namespace orvane::platform {
namespace {

struct Named {
  std::uint32_t keysym;
  std::uint16_t vkey;
  bool extended;
};

// Named keys; the first row of a code is the keysym that key types back.
constexpr std::array kNamed = {
    Named{XK_BackSpace, 0x08, false},   Named{XK_Tab, 0x09, false},
    Named{XK_ISO_Left_Tab, 0x09, false}, Named{XK_Clear, 0x0C, false},
    Named{XK_Return, 0x0D, false},      Named{XK_KP_Enter, 0x0D, true},
    Named{XK_Shift_L, 0x10, false},     Named{XK_Shift_R, 0x10, false},
    Named{XK_Control_L, 0x11, false},   Named{XK_Control_R, 0x11, true},
    Named{XK_Alt_L, 0x12, false},       Named{XK_Alt_R, 0x12, true},
    Named{XK_Meta_L, 0x12, false},      Named{XK_Meta_R, 0x12, true},
    Named{XK_ISO_Level3_Shift, 0x12, true}, Named{XK_Pause, 0x13, false},
    Named{XK_Caps_Lock, 0x14, false},   Named{XK_Escape, 0x1B, false},
    Named{XK_space, 0x20, false},       Named{XK_Prior, 0x21, true},
    Named{XK_Next, 0x22, true},         Named{XK_End, 0x23, true},
    Named{XK_Home, 0x24, true},         Named{XK_Left, 0x25, true},
    Named{XK_Up, 0x26, true},           Named{XK_Right, 0x27, true},
    Named{XK_Down, 0x28, true},         Named{XK_Print, 0x2C, true},
    Named{XK_Insert, 0x2D, true},       Named{XK_Delete, 0x2E, true},
    Named{XK_Super_L, 0x5B, true},      Named{XK_Super_R, 0x5C, true},
    Named{XK_Menu, 0x5D, true},         Named{XK_Num_Lock, 0x90, false},
    Named{XK_Scroll_Lock, 0x91, false}, Named{XK_KP_0, 0x60, false},
    Named{XK_KP_1, 0x61, false},        Named{XK_KP_2, 0x62, false},
    Named{XK_KP_3, 0x63, false},        Named{XK_KP_4, 0x64, false},
    Named{XK_KP_5, 0x65, false},        Named{XK_KP_6, 0x66, false},
    Named{XK_KP_7, 0x67, false},        Named{XK_KP_8, 0x68, false},
    Named{XK_KP_9, 0x69, false},        Named{XK_KP_Multiply, 0x6A, false},
    Named{XK_KP_Add, 0x6B, false},      Named{XK_KP_Subtract, 0x6D, false},
    Named{XK_KP_Decimal, 0x6E, false},  Named{XK_KP_Divide, 0x6F, true},
    Named{XK_semicolon, 0xBA, false},   Named{XK_equal, 0xBB, false},
    Named{XK_comma, 0xBC, false},       Named{XK_minus, 0xBD, false},
    Named{XK_period, 0xBE, false},      Named{XK_slash, 0xBF, false},
    Named{XK_grave, 0xC0, false},       Named{XK_bracketleft, 0xDB, false},
    Named{XK_backslash, 0xDC, false},   Named{XK_bracketright, 0xDD, false},
    Named{XK_apostrophe, 0xDE, false},
};

}  // namespace

std::uint16_t vkey_of_keysym(std::uint32_t keysym, bool* extended) {
  if (extended != nullptr) *extended = false;
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<std::uint16_t>(0x41 + keysym - XK_a);
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<std::uint16_t>(0x41 + keysym - XK_A);
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<std::uint16_t>(0x30 + keysym - XK_0);
  if (keysym >= XK_F1 && keysym <= XK_F20) {
    return static_cast<std::uint16_t>(0x70 + keysym - XK_F1);
  }
  for (const auto& n : kNamed) {
    if (n.keysym == keysym) {
      if (extended != nullptr) *extended = n.extended;
      return n.vkey;
    }
  }
  return 0;
}

std::uint32_t keysym_of_vkey(std::uint16_t vkey) {
  if (vkey >= 0x41 && vkey <= 0x5A) return XK_a + (vkey - 0x41);
  if (vkey >= 0x30 && vkey <= 0x39) return XK_0 + (vkey - 0x30);
  if (vkey >= 0x70 && vkey <= 0x83) return XK_F1 + (vkey - 0x70);
  if (vkey == 0x10) return XK_Shift_L;
  if (vkey == 0x11) return XK_Control_L;
  if (vkey == 0x12) return XK_Alt_L;
  for (const auto& n : kNamed) {
    if (n.vkey == vkey) return n.keysym;
  }
  return 0;
}

std::uint64_t modifier_flags_of(const KeyboardState& state, bool with_caps) {
  std::uint64_t f = 0;
  if (state.sides & 0x03) f |= kModShift;
  if (state.sides & 0x0C) f |= kModCtrl;
  if (state.sides & 0x30) f |= kModAlt;
  if (state.sides & 0xC0) f |= kModCmd;
  if (with_caps && state.caps) f |= kModCaps;
  return f;
}

}  // namespace orvane::platform
