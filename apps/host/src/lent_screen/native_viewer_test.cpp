// The program's own viewer of a lent screen: a webrtcbin H.264 borrower offers through the
// registry's relay, the viewer answers and trades candidates back through its signals, and
// decoded frames of the borrower's picture arrive at the display's size.
#include "lent_screen/native_viewer.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lent_screen/borrower_testing.hpp"
#include "lent_screen/lent_screen.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::lent_screen {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::mutex mu;
  std::vector<std::optional<std::uint32_t>> answers;
  std::vector<std::optional<std::uint32_t>> candidates;
  std::int32_t width = 0, height = 0;
  std::uint64_t frames = 0;
  bool coloured = false;  // a frame with more than one colour in it
};

TEST(NativeViewer, AnswersTheBorrowerThroughTheRelayAndDecodesItsPicture) {
  gst_init(nullptr, nullptr);
  Seen seen;
  Borrower* to_borrower = nullptr;
  std::mutex borrower_mu;
  NativeViewers viewers([&](const std::string& screen) {
    EXPECT_EQ(screen, "display:1");
    ViewerSignals s;
    s.scale_to = std::pair{640, 400};  // the display's size: the picture kept whole
    s.answer = [&](std::string sdp, std::optional<std::uint32_t> epoch) {
      {
        std::lock_guard lock(seen.mu);
        seen.answers.push_back(epoch);
      }
      std::lock_guard lock(borrower_mu);
      if (to_borrower) to_borrower->answer(sdp);
    };
    s.ice = [&](std::string candidate, std::uint32_t mline, std::optional<std::uint32_t> epoch) {
      {
        std::lock_guard lock(seen.mu);
        seen.candidates.push_back(epoch);
      }
      std::lock_guard lock(borrower_mu);
      if (to_borrower) to_borrower->add_candidate(mline, candidate);
    };
    s.frame = [&](const ViewerFrame& f) {
      std::lock_guard lock(seen.mu);
      ++seen.frames;
      seen.width = f.width;
      seen.height = f.height;
      for (std::size_t i = 4; i < f.bgra.size() && !seen.coloured; i += 4) {
        seen.coloured = std::memcmp(&f.bgra[i], &f.bgra[0], 3) != 0;
      }
    };
    return s;
  });

  LentScreens screens;
  LentScreenWindows w;
  w.view_offer = [&](const std::string& screen, const Offer& o) { viewers.offer(screen, o); };
  w.view_ice = [&](const std::string& screen, const Ice& i) { viewers.ice(screen, i); };
  w.drop_viewer = [&](const std::string& screen) { viewers.drop(screen); };
  screens.set_windows(std::move(w));
  screens.open("display:1", "Desk B");

  {
    auto borrower = std::make_unique<Borrower>([&](json::Value e) {
      const json::Value& p = e["payload"];
      const auto epoch = p["epoch"].get<std::uint32_t>();
      if (e["event"] == "offer") {
        const std::string sdp = p["sdp"].get<std::string>();
        screens.relay_offer("display:1", sdp, epoch);
        screens.relay_offer("display:1", sdp, epoch);  // the same offer again: answered once
        screens.relay_ice("display:1", "candidate:1 1 UDP 1 10.9.9.9 9 typ host", 0, 6);
      } else {
        screens.relay_ice("display:1", p["candidate"].get<std::string>(),
                          p["sdpMLineIndex"].get<std::uint32_t>(), epoch);
      }
    });
    {
      std::lock_guard lock(borrower_mu);
      to_borrower = borrower.get();
    }
    const bool playing = testkit::wait_for(
        [&] {
          std::lock_guard lock(seen.mu);
          return seen.frames >= 30 && seen.coloured;
        },
        60s);
    EXPECT_TRUE(playing);
    EXPECT_GE(viewers.frames_decoded("display:1"), 30u);
    {
      std::lock_guard lock(seen.mu);
      EXPECT_EQ(seen.width, 640);
      EXPECT_EQ(seen.height, 400);
      ASSERT_EQ(seen.answers.size(), 1u);
      EXPECT_EQ(seen.answers[0], 7u);
      ASSERT_FALSE(seen.candidates.empty());
      for (const auto& c : seen.candidates) EXPECT_EQ(c, 7u);
    }
    // Closing the loan stops the viewer before the borrower goes.
    screens.close("display:1");
    EXPECT_EQ(viewers.frames_decoded("display:1"), 0u);
    std::lock_guard lock(borrower_mu);
    to_borrower = nullptr;
  }
}

TEST(NativeViewer, RefusesAnOfferItCannotRead) {
  NativeViewer viewer(ViewerSignals{});
  EXPECT_FALSE(viewer.offer(Offer{"not sdp at all", 1}));
  EXPECT_EQ(viewer.frames_decoded(), 0u);
}

}  // namespace
}  // namespace orvane::lent_screen
