// Owning holders for what Xlib and its extensions hand out. Each result is freed by its
// own function when its holder goes, on every path out of the code that asked for it:
//
//   x11::RandrScreenResources res(XRRGetScreenResourcesCurrent(dpy, root));
//   if (!res) return;
//   x11::RandrOutputInfo info(XRRGetOutputInfo(dpy, res.get(), output));
//
// Header-only, so that every Xlib user in the platform layer can hold its results the
// same way; an alias costs nothing where it is not used.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace orvane::platform::x11 {

// Frees with `Free` (null is never passed on).
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

// Memory Xlib allocated for a reply: property values, atom names, lists of windows.
template <class T>
using XMemory = std::unique_ptr<T, FreeWith<XFree>>;

// An image read from the server (its pixels included, unless the holder's owner set
// `data` to null because the pixels belong to someone else).
struct DestroyImage {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using Image = std::unique_ptr<XImage, DestroyImage>;

using ModifierMap = std::unique_ptr<XModifierKeymap, FreeWith<XFreeModifiermap>>;

// RandR: the monitor list (an array), the screen's resources and what they describe.
using RandrMonitors = std::unique_ptr<XRRMonitorInfo[], FreeWith<XRRFreeMonitors>>;
using RandrScreenResources = std::unique_ptr<XRRScreenResources, FreeWith<XRRFreeScreenResources>>;
using RandrOutputInfo = std::unique_ptr<XRROutputInfo, FreeWith<XRRFreeOutputInfo>>;
using RandrCrtcInfo = std::unique_ptr<XRRCrtcInfo, FreeWith<XRRFreeCrtcInfo>>;

// XFixes: the pointer's image.
using FixesCursorImage = XMemory<XFixesCursorImage>;

}  // namespace orvane::platform::x11
