// A process that answers a call on the session bus and ends at once: its caller has the
// whole answer, not an error saying the process left without answering.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell/session_bus.hpp"

namespace orvane::platform::session_bus_flush_test {
namespace {

using namespace std::chrono_literals;

// Big enough that writing it out takes the connection's thread a while.
constexpr gsize kAnswerBytes = 8u << 20;
constexpr const char* kInterface = "org.orvane.FlushTest";

constexpr const char* kNode = R"(<node>
  <interface name="org.orvane.FlushTest">
    <method name="Answer"><arg type="ay" direction="out"/></method>
  </interface>
</node>)";

void answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer loop) {
  auto* bytes = static_cast<guint8*>(g_malloc(kAnswerBytes));
  for (gsize i = 0; i < kAnswerBytes; ++i) bytes[i] = static_cast<guint8>(i);
  GVariant* array =
      g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, kAnswerBytes, TRUE, g_free, bytes);
  g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&array, 1));
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

// The child: owns `name`, says so on `ready`, answers one call, then ends as the program
// does once its loop has ended.
int answer_once_and_end(const std::string& name, int ready) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 2;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNode, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  static const GDBusInterfaceVTable vtable = {&answer, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, "/", node->interfaces[0], &vtable, loop, nullptr,
                                        nullptr) == 0)
    return 3;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, nullptr);
  if (owned == nullptr) return 4;
  g_variant_unref(owned);
  if (::write(ready, "r", 1) != 1) return 5;
  g_main_loop_run(loop);
  return flush_session_bus(5s) ? 0 : 6;
}

// The answering process is this test's program started afresh, told so by these variables:
// a forked copy of a process that already holds its session bus connection (a page of an
// earlier test opened it) would share that connection, whose thread stayed behind, and wait
// on it for ever.
constexpr const char* kAnswerAs = "ORVANE_FLUSH_TEST_ANSWER_AS";
constexpr const char* kReadyFd = "ORVANE_FLUSH_TEST_READY_FD";

TEST(SessionBusFlush, AnAnswerGivenJustBeforeTheProcessEndsReachesItsCaller) {
  if (const char* as = std::getenv(kAnswerAs)) {
    const char* fd = std::getenv(kReadyFd);
    ::_exit(fd != nullptr ? answer_once_and_end(as, std::atoi(fd)) : 7);
  }
  const std::string name = std::string(kInterface) + ".P" + std::to_string(::getpid());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Everything the fresh process needs, made before the fork.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kAnswerAs) + "=" + name);
  env_text.push_back(std::string(kReadyFd) + "=" + std::to_string(ready[1]));
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SessionBusFlush.AnAnswerGivenJustBeforeTheProcessEndsReachesItsCaller";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::execve(self.c_str(), argv, env.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char byte = 0;
  const bool owned = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!owned) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the answering process never owned " << name;
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), "/", kInterface, "Answer",
                                                nullptr, G_VARIANT_TYPE("(ay)"),
                                                G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_NE(reply, nullptr) << error->message;
  GVariant* bytes = g_variant_get_child_value(reply, 0);
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(size, kAnswerBytes);
  EXPECT_EQ(data[kAnswerBytes - 1], static_cast<guint8>(kAnswerBytes - 1));
  g_variant_unref(bytes);
  g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace
}  // namespace orvane::platform::session_bus_flush_test
