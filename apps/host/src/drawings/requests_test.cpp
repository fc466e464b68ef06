#include "drawings/requests.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "drawings/test_support.hpp"

namespace orvane::drawings {
namespace {

// Overlay windows that remember the nonces they were asked with and answer when told.
struct AskedOverlays {
  std::mutex mu;
  std::set<std::string> windows;
  std::vector<std::pair<std::string, std::string>> asked;  // (label, nonce)
  std::function<void(const std::string&, const std::string&)> on_ask;

  OverlayPages pages() {
    OverlayPages p;
    p.exists = [this](const std::string& label) {
      std::lock_guard lock(mu);
      return windows.count(label) > 0;
    };
    p.send = [this](const std::string& label, std::string_view,
                    const json::Value& payload) -> Status {
      const std::string nonce = payload["nonce"];
      {
        std::lock_guard lock(mu);
        asked.emplace_back(label, nonce);
      }
      if (on_ask) on_ask(label, nonce);
      return {};
    };
    return p;
  }
};

TEST(OverlayDocumentRequests, OnlyTheSourcesOwnOverlayAnswers) {
  AskedOverlays overlays;
  overlays.windows = {"overlay:display:1", "overlay:display:2"};
  OverlayDocumentRequests requests(overlays.pages(), std::chrono::milliseconds(300));
  const json::Value doc = testing::scene({testing::shape("a")});
  overlays.on_ask = [&](const std::string&, const std::string& nonce) {
    // Another overlay, a window that is no overlay and an unknown nonce are ignored;
    // the request stays pending for its own overlay.
    requests.deliver_overlay_document("overlay:display:2", nonce, json::Value("wrong"));
    requests.deliver_overlay_document("settings", nonce, json::Value("wrong"));
    requests.deliver_overlay_document("overlay:display:1", "0000", json::Value("wrong"));
    EXPECT_EQ(requests.pending(), 1u);
    requests.deliver_overlay_document("overlay:display:1", nonce, doc);
  };
  EXPECT_EQ(requests.request_overlay_document("display:1"), doc);
  EXPECT_EQ(requests.pending(), 0u);
  ASSERT_EQ(overlays.asked.size(), 1u);
  EXPECT_EQ(overlays.asked[0].first, "overlay:display:1");
  EXPECT_EQ(overlays.asked[0].second.size(), 32u);
}

TEST(OverlayDocumentRequests, NoWindowWrongSourceOrLateAnswerGiveNone) {
  AskedOverlays overlays;
  overlays.windows = {"overlay:display:1", "overlay:display:2"};
  OverlayDocumentRequests requests(overlays.pages(), std::chrono::milliseconds(100));
  EXPECT_FALSE(requests.request_overlay_document("display:9"));
  EXPECT_TRUE(overlays.asked.empty());

  overlays.on_ask = [&](const std::string&, const std::string& nonce) {
    requests.deliver_overlay_document("overlay:display:2", nonce, json::Value(1));
  };
  EXPECT_FALSE(requests.request_overlay_document("display:1"));
  overlays.on_ask = nullptr;
  EXPECT_FALSE(requests.request_overlay_document("display:1"));
  // The late answer finds no request.
  requests.deliver_overlay_document("overlay:display:1", overlays.asked.back().second,
                                    json::Value(1));
  EXPECT_EQ(requests.pending(), 0u);
}

TEST(OverlayDocumentRequests, TwoRequestsAtOnceEachGetTheirOwnAnswer) {
  AskedOverlays overlays;
  overlays.windows = {"overlay:display:1"};
  OverlayDocumentRequests requests(overlays.pages(), std::chrono::seconds(20));
  std::promise<void> both_asked;
  overlays.on_ask = [&](const std::string&, const std::string&) {
    std::lock_guard lock(overlays.mu);
    if (overlays.asked.size() == 2) both_asked.set_value();
  };
  std::optional<json::Value> first, second;
  std::thread a([&] { first = requests.request_overlay_document("display:1"); });
  std::thread b([&] { second = requests.request_overlay_document("display:1"); });
  both_asked.get_future().wait();
  // Answer in the opposite order, each with its nonce.
  requests.deliver_overlay_document("overlay:display:1", overlays.asked[1].second,
                                    json::Value(overlays.asked[1].second));
  requests.deliver_overlay_document("overlay:display:1", overlays.asked[0].second,
                                    json::Value(overlays.asked[0].second));
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(requests.pending(), 0u);
}

}  // namespace
}  // namespace orvane::drawings
