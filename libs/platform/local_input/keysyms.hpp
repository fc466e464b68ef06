// Key symbols (the X keyboard protocol's key identifiers) that the input services take,
// as plain numbers so that callers need no X11 header.
#pragma once

#include <cstdint>

namespace orvane::platform::keysyms {

inline constexpr std::uint32_t XK_Alt_L = 0xffe9;
inline constexpr std::uint32_t XK_BackSpace = 0xff08;
inline constexpr std::uint32_t XK_Caps_Lock = 0xffe5;
inline constexpr std::uint32_t XK_Control_L = 0xffe3;
inline constexpr std::uint32_t XK_Delete = 0xffff;
inline constexpr std::uint32_t XK_Down = 0xff54;
inline constexpr std::uint32_t XK_End = 0xff57;
inline constexpr std::uint32_t XK_Escape = 0xff1b;
inline constexpr std::uint32_t XK_F1 = 0xffbe;
inline constexpr std::uint32_t XK_Home = 0xff50;
inline constexpr std::uint32_t XK_Left = 0xff51;
inline constexpr std::uint32_t XK_Next = 0xff56;
inline constexpr std::uint32_t XK_Prior = 0xff55;
inline constexpr std::uint32_t XK_Return = 0xff0d;
inline constexpr std::uint32_t XK_Right = 0xff53;
inline constexpr std::uint32_t XK_Shift_L = 0xffe1;
inline constexpr std::uint32_t XK_Super_L = 0xffeb;
inline constexpr std::uint32_t XK_Tab = 0xff09;
inline constexpr std::uint32_t XK_Up = 0xff52;
inline constexpr std::uint32_t XK_space = 0x0020;

}  // namespace orvane::platform::keysyms
