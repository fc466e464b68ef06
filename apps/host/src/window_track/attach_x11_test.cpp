// Attaching to the elements of a GTK application on the accessibility bus of a private
// display: its attach tree, poses that follow a button the test moves, a button swapped for
// another element (orphaned) and then destroyed (gone), and the hint worker's followers
// waking the tracker.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "window_track/attach.hpp"
#include "window_track/attach_hint.hpp"
#include "window_track/display_services.hpp"

namespace orvane::window_track {
namespace {

using namespace std::chrono_literals;
using testkit::wait_for;

const AttachNode* find_node(const AttachNode& n, const std::function<bool(const AttachNode&)>& match) {
  if (match(n)) return &n;
  for (const auto& c : n.children) {
    if (auto* f = find_node(c, match)) return f;
  }
  return nullptr;
}

std::size_t count_nodes(const AttachNode& n) {
  std::size_t k = 1;
  for (const auto& c : n.children) k += count_nodes(c);
  return k;
}

TEST(AttachOnTheBus, TreePosesOrphansGoneAndHints) {
  testkit::expose_gtk_on_accessibility_bus();
  testkit::LineChild app({ORVANE_TRACK_TEST_WINDOW, "window", "Attach", "150", "120", "420", "320"});
  const std::string line = app.read_line(30s);
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
  const std::string source = window_source_id(static_cast<std::uint32_t>(std::stoul(line.substr(6))));
  auto services = std::make_shared<const TrackServices>(display_services());
  const ReaderFactory readers = [] { return platform::ax::atspi_attach_reader(); };

  // The tree of the window source: the button with its label, the password field without.
  std::optional<AttachTargets> targets;
  const AttachNode* button = nullptr;
  ASSERT_TRUE(wait_for([&] {
    targets = attach_targets_for_source(*services, source, readers);
    if (!targets || !targets->ready) return false;
    button = find_node(targets->root, [](const AttachNode& n) { return n.role == "Button" && n.label == "Target"; });
    return button != nullptr;
  }));
  EXPECT_LE(count_nodes(targets->root), 401u);
  const AttachNode* secret =
      find_node(targets->root, [](const AttachNode& n) { return n.role == "Edit"; });
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->label, std::nullopt);
  EXPECT_EQ(to_json(targets->root).dump().find("hunter2"), std::string::npos);
  const std::string path = button->id;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.find("window:"), std::string::npos);  // a bare path for a window source
  const Rect first = button->frame;
  // A trailing "^" names the parent: the box that holds the button.
  const auto slash = path.rfind('/');
  ASSERT_NE(slash, std::string::npos);
  const AttachNode* box_node =
      find_node(targets->root, [&](const AttachNode& n) { return n.id == path.substr(0, slash); });
  ASSERT_NE(box_node, nullptr);
  {
    AttachPoseReader parents([&] { return services; }, readers);
    auto read = parents.read(source, {path + "^"}, {});
    ASSERT_EQ(read.poses.size(), 1u);
    EXPECT_EQ(read.poses[0].frame, box_node->frame);
  }

  // The hint worker follows the application; moving the button wakes the tracker.
  std::atomic<int> woken{0};
  AttachHintWorker hints([&] { return services; }, platform::ax::atspi_change_feed(), readers,
                         AttachHintActions{[&] { ++woken; }, [&] { ++woken; }, {}});
  hints.set_targets({{source, {path}}});
  ASSERT_TRUE(wait_for([&] { return hints.passes() >= 1; }));

  AttachPoseReader reader([&] { return services; }, readers);
  auto pose_of = [&]() -> std::optional<Rect> {
    auto read = reader.read(source, {path}, {});
    if (read.poses.size() != 1) return std::nullopt;
    return read.poses[0].frame;
  };
  ASSERT_TRUE(wait_for([&] { return pose_of() == first; }));
  app.send("move-button 60 50");
  ASSERT_TRUE(wait_for([&] {
    auto p = pose_of();
    return p && p->x == first.x + 40 && p->y == first.y + 30;
  }));
  ASSERT_TRUE(wait_for([&] { return woken.load() > 0; }));

  // A check box takes the button's place: the same path is another element now.
  app.send("swap-button");
  ASSERT_TRUE(wait_for([&] {
    auto read = reader.read(source, {path}, {});
    return read.gone == std::vector<std::string>{path};
  }));

  // Read afresh, the check box (now the last child) is bound; destroyed, it is gone.
  reader.forget(source);
  std::string box;
  ASSERT_TRUE(wait_for([&] {
    targets = attach_targets_for_source(*services, source, readers);
    const AttachNode* n =
        targets ? find_node(targets->root, [](const AttachNode& a) { return a.role == "CheckBox"; }) : nullptr;
    if (n) box = n->id;
    return n != nullptr;
  }));
  ASSERT_TRUE(wait_for([&] { return reader.read(source, {box}, {}).poses.size() == 1; }));
  app.send("drop-button");
  ASSERT_TRUE(wait_for([&] {
    auto read = reader.read(source, {box}, {});
    return read.gone == std::vector<std::string>{box};
  }));
}

}  // namespace
}  // namespace orvane::window_track
