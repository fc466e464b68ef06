// The display server side of virtual monitors: the monitors it shows (named by device
// path), adding a monitor of a size under a name, removing it, and switching a monitor
// off. The linux implementation uses RandR 1.5 monitors on a spare (disconnected) output,
// growing the screen to the right; a server without one (Xvfb) takes none. The memory one
// stands in for an X server in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"

namespace orvane::platform {

struct ServerMonitor {
  std::string device_path;  // the RandR monitor (or output) name
  base::IntRect rect;
  bool active = true;
  bool primary = false;
};

class VirtualDisplayServer {
 public:
  virtual ~VirtualDisplayServer() = default;
  // Whether monitors can be added at all.
  virtual bool can_add() = 0;
  virtual std::vector<ServerMonitor> monitors() = 0;
  virtual Status add_monitor(const std::string& name, std::uint32_t width,
                             std::uint32_t height) = 0;
  virtual Status remove_monitor(const std::string& name) = 0;
  virtual Status switch_off(const std::string& device_path) = 0;
  // Moves a monitor so that its top-left corner is at (x, y), growing the screen to hold
  // it. Fails for a monitor it does not know and for a place left of or above the
  // screen's origin.
  virtual Status move_monitor(const std::string& device_path, std::int32_t x, std::int32_t y) = 0;
};

Result<std::shared_ptr<VirtualDisplayServer>> x11_virtual_display_server();

// In memory: monitors arrive `arrive_after` polls after they are added (never when
// negative); an add may also switch on monitors listed in `wakes`.
class MemoryVirtualDisplayServer : public VirtualDisplayServer {
 public:
  bool supported = true;
  int arrive_after = 0;
  std::vector<ServerMonitor> wakes;  // switched on by the next add
  std::string add_failure;

  void set_monitors(std::vector<ServerMonitor> monitors);
  std::vector<std::string> removed() const;
  std::vector<std::string> switched_off() const;

  bool can_add() override { return supported; }
  std::vector<ServerMonitor> monitors() override;
  Status add_monitor(const std::string& name, std::uint32_t width, std::uint32_t height) override;
  Status remove_monitor(const std::string& name) override;
  Status switch_off(const std::string& device_path) override;
  Status move_monitor(const std::string& device_path, std::int32_t x, std::int32_t y) override;

 private:
  mutable std::mutex mu_;
  std::vector<ServerMonitor> monitors_;
  struct Pending {
    ServerMonitor monitor;
    int polls_left = 0;
  };
  std::vector<Pending> pending_;
  std::vector<std::string> removed_, switched_off_;
};

}  // namespace orvane::platform
