// The accessibility bus worker when the bus goes away and another takes its place: the
// announcements it followed are asked for and delivered again. Runs against private
// message buses (dbus-daemon) standing in for the accessibility bus, with a made-up registry
// and application on each.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/atspi/atspi_bus.hpp"
#include "platform/atspi/atspi_worker.hpp"

namespace orvane::platform::atspi {
namespace {

using namespace std::chrono_literals;

// A message bus of its own, ended with the object.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* f = ::popen(
        "dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1 "
        "2>/dev/null",
        "r");
    if (f == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, f) != nullptr) address_ = line;
    if (std::fgets(line, sizeof line, f) != nullptr) pid_ = std::atoi(line);
    ::pclose(f);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
      address_.pop_back();
    }
  }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = -1;
  }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

constexpr const char* kRegistryXml =
    "<node><interface name='org.a11y.atspi.Registry'>"
    "<method name='RegisterEvent'><arg type='s' direction='in'/></method>"
    "</interface></node>";

// On one bus: the registry, which notes the events it is asked for, and an application that
// announces state changes. Its connection is served on a thread of its own.
class RegistryAndApp {
 public:
  explicit RegistryAndApp(const std::string& address) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (connection_ != nullptr) serve();
      ready.set_value();
      if (connection_ != nullptr) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~RegistryAndApp() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    if (connection_ != nullptr) {
      if (object_ != 0) g_dbus_connection_unregister_object(connection_, object_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool serving() const { return object_ != 0 && named_; }
  std::vector<std::string> registered() const {
    std::lock_guard lock(mu_);
    return registered_;
  }
  // Announces that the object at `path` gained or lost the focus.
  bool announce_focus(const std::string& path, bool set) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    return g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(),
                                         "org.a11y.atspi.Event.Object", "StateChanged",
                                         g_variant_new("(siiva{sv})", "focused", set ? 1 : 0, 0,
                                                       g_variant_new_int32(0), &properties),
                                         nullptr) != FALSE;
  }

 private:
  void serve() {
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.a11y.atspi.Registry", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) {
      guint32 answer = 0;
      g_variant_get(owned, "(u)", &answer);
      named_ = answer == 1;  // the primary owner
      g_variant_unref(owned);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kRegistryXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<RegistryAndApp*>(data);
          const gchar* event = nullptr;
          g_variant_get(args, "(&s)", &event);
          {
            std::lock_guard lock(self->mu_);
            self->registered_.emplace_back(event != nullptr ? event : "");
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(connection_, "/org/a11y/atspi/registry",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned object_ = 0;
  bool named_ = false;
  mutable std::mutex mu_;
  std::vector<std::string> registered_;
};

// What the worker was told, from its own thread.
struct Told {
  std::mutex mu;
  std::vector<std::string> paths;
  bool has(const std::string& path) {
    std::lock_guard lock(mu);
    for (const auto& p : paths) {
      if (p == path) return true;
    }
    return false;
  }
};

bool asked_for_focus(const RegistryAndApp& side) {
  for (const auto& event : side.registered()) {
    if (event == "object:state-changed:focused") return true;
  }
  return false;
}

TEST(AccessibilityWorker, FollowsTheAnnouncementsAgainOnTheBusThatReplacesALostOne) {
  PrivateBus first;
  if (!first.running()) GTEST_SKIP() << "dbus-daemon could not be started";
  testkit::EnvScope env;
  env.set("AT_SPI_BUS_ADDRESS", first.address());

  auto before = std::make_unique<RegistryAndApp>(first.address());
  ASSERT_TRUE(before->serving());
  Worker& worker = Worker::get();
  ASSERT_TRUE(worker.usable());
  auto told = std::make_shared<Told>();
  auto followed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(worker.run(
      [followed, told](Bus& bus) {
        followed->store(bus.follow_state_changes("focused", [told](const Ref& source, bool set) {
          std::lock_guard lock(told->mu);
          if (set) told->paths.push_back(source.path);
        }));
      },
      5s));
  EXPECT_TRUE(followed->load());
  EXPECT_TRUE(asked_for_focus(*before));
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        before->announce_focus("/org/a11y/atspi/accessible/1", true);
        return told->has("/org/a11y/atspi/accessible/1");
      },
      10s, 100ms));

  // The bus goes away and another one is found in its place.
  PrivateBus second;
  ASSERT_TRUE(second.running());
  RegistryAndApp after(second.address());
  ASSERT_TRUE(after.serving());
  env.set("AT_SPI_BUS_ADDRESS", second.address());
  before.reset();
  first.stop();

  // The next job finds the connection lost and connects again; the registry of the new bus
  // is asked for the followed announcement, and they reach the same receiver.
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        worker.run([](Bus&) {}, 2s);
        return asked_for_focus(after);
      },
      20s, 100ms));
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        after.announce_focus("/org/a11y/atspi/accessible/2", true);
        return told->has("/org/a11y/atspi/accessible/2");
      },
      10s, 100ms));
}

TEST(AccessibilityBus, NoSessionBusIsUnavailableAndAnUnreachableBusHasFailed) {
  testkit::EnvScope env;
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.unset("AT_SPI_BUS_ADDRESS");
  auto none = Bus::connect(100);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), Error(ErrorKind::unavailable, "no session bus"));

  testkit::TempDir dir;
  env.set("AT_SPI_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto unreachable = Bus::connect(100);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().kind(), ErrorKind::failed);
  EXPECT_FALSE(unreachable.error_text().empty());
}

}  // namespace
}  // namespace orvane::platform::atspi
