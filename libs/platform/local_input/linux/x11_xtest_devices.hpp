// The XTEST slave devices: input that arrives from one of them was synthesised (by this
// program or another), not made by a hand on a real device.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <set>

namespace orvane::platform {

inline std::set<int> xtest_devices(Display* dpy) {
  std::set<int> out;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &count);
  for (int i = 0; info != nullptr && i < count; ++i) {
    if (info[i].name != nullptr && std::strstr(info[i].name, "XTEST") != nullptr) {
      out.insert(info[i].deviceid);
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return out;
}

}  // namespace orvane::platform
