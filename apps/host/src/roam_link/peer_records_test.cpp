// The records a peer host sends, read as tables of cases.
#include "roam_link/peer_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace orvane::roam_link {
namespace {

json::Value j(std::string_view text) {
  return *json::parse(text);
}
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? std::string() : r.error_text();
}

TEST(PeerRecords, ReadersTakeMembersExactly) {
  auto at = read_desk_pointer_at(j(R"({"sourceId":"display:7","x":10,"y":20.5})"));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, (DeskPointerAt{"display:7", 10.0, 20.5}));
  EXPECT_TRUE(read_desk_pointer_at(j(R"({"sourceId":"display:7","x":10,"y":20.5,"z":1})")).ok());
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"sourceId":"display:7","x":10})", "missing field `y`"},
      {R"("display:7")", R"(invalid type: string "display:7", expected struct DeskPointerAt)"},
      {R"({"sourceId":7,"x":1,"y":2})", "invalid type: integer `7`, expected a string"},
      {R"([1])", "invalid type: sequence, expected struct DeskPointerAt"},
  };
  for (const auto& [text, error] : refusals) {
    EXPECT_EQ(error_of(read_desk_pointer_at(j(text))), error) << text;
  }
  // A repeated member: the message text does not parse when repeats are refused.
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  EXPECT_FALSE(json::parse(R"({"sourceId":"a","x":1,"x":2,"y":3})", strict).ok());

  auto returning = read_returning(j(R"({"requestId":"desk-drag/1","items":[]})"));
  ASSERT_TRUE(returning.ok());
  EXPECT_TRUE(returning->items.empty());
  EXPECT_EQ(error_of(read_returning(j(R"({"requestId":"desk-drag/1"})"))), "missing field `items`");
  auto items = read_returning(
      j(R"({"requestId":"r","items":[{"name":"a.txt","size":3,"type":"text/plain"}]})"));
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(items->items, (std::vector<DraggedItem>{{"a.txt", 3, "text/plain"}}));
  auto hidden = read_loan_hidden_window(j(R"({"parts":[[0,0,10,10.5]]})"));
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(hidden->app, std::nullopt);
  EXPECT_EQ(error_of(read_loan_hidden_window(j(R"({"app":"x"})"))), "missing field `parts`");
  auto displays =
      read_desk_displays(j(R"([{"id":"display:1","x":0,"y":0,"width":1920,"height":1080}])"));
  ASSERT_TRUE(displays.ok());
  EXPECT_EQ(displays->at(0), (DeskDisplay{"display:1", 0, 0, 1920, 1080}));
  EXPECT_FALSE(read_desk_displays(j(R"({"id":"display:1"})")).ok());
}

TEST(PeerRecords, LoanScreenReadsFourNumbersAndAnOptionalName) {
  struct Case {
    const char* text;
    std::optional<net::LoanScreen> screen;
    const char* error;
  };
  const Case cases[] = {
      {R"({"width":1920,"height":1080.5,"scale":2,"refreshHz":59.94})",
       net::LoanScreen{1920, 1080.5, 2, 59.94, std::nullopt}, ""},
      {R"({"refreshHz":60,"name":"Side","scale":1,"height":1,"width":2,"extra":[1]})",
       net::LoanScreen{2, 1, 1, 60, std::string("Side")}, ""},
      {R"({"width":1,"height":1,"scale":1,"refreshHz":60,"name":null})",
       net::LoanScreen{1, 1, 1, 60, std::nullopt}, ""},
      {R"({"width":1,"height":1,"scale":1})", std::nullopt, "missing field `refreshHz`"},
      {R"({"width":"1","height":1,"scale":1,"refreshHz":60})", std::nullopt, "invalid type"},
      {R"([])", std::nullopt, "struct LoanScreen"},
  };
  for (const auto& c : cases) {
    auto read = read_loan_screen(j(c.text));
    if (c.screen) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error_text();
      EXPECT_EQ(*read, *c.screen) << c.text;
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_NE(read.error_text().find(c.error), std::string::npos)
          << c.text << ": " << read.error_text();
    }
  }
}

TEST(PeerRecords, PointerPlaceIsWrittenInItsOrderAndReadsBack) {
  EXPECT_EQ(write_desk_pointer_at({"display:7", 10, 20.5}),
            R"({"sourceId":"display:7","x":10.0,"y":20.5})");
  EXPECT_EQ(write_desk_pointer_at({"a\"b", std::nan(""), 1}),
            R"({"sourceId":"a\"b","x":null,"y":1.0})");
  const DeskPointerAt at{"display:2", -3.25, 1e20};
  auto back = read_desk_pointer_at(j(write_desk_pointer_at(at)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, at);
}

TEST(PeerRecords, PublishingDisplaysWakesWatchersOnlyOnChange) {
  DisplayWatch channel;
  int first = 0, second = 0;
  channel.watch([&](const std::vector<DeskDisplay>&) { ++first; });
  const auto id = channel.watch([&](const std::vector<DeskDisplay>&) { ++second; });
  const std::vector<DeskDisplay> desk = {{"display:1", 0, 0, 1920, 1080},
                                         {"display:2", 1920, 0, 1280, 1024}};
  EXPECT_TRUE(publish_peer_displays(channel, desk));
  EXPECT_EQ(channel.version(), 1u);
  EXPECT_FALSE(publish_peer_displays(channel, desk));  // equal: nobody woken
  EXPECT_EQ(channel.version(), 1u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  auto moved = desk;
  moved[1].x += 1;  // one display moved by one pixel
  EXPECT_TRUE(publish_peer_displays(channel, moved));
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(channel.displays(), moved);

  channel.unwatch(id);
  EXPECT_TRUE(publish_peer_displays(channel, {moved[0]}));  // one display fewer
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 2);

  // A NaN never equals, so the same list holding one wakes again, and is stored.
  const std::vector<DeskDisplay> odd = {{"display:1", std::nan(""), 0, 1, 1}};
  EXPECT_TRUE(publish_peer_displays(channel, odd));
  EXPECT_TRUE(publish_peer_displays(channel, odd));
  EXPECT_EQ(first, 5);
  EXPECT_EQ(channel.version(), 5u);
}

TEST(PeerRecords, LoanNews) {
  struct Case {
    const char* text;
    bool news;
    std::optional<std::uint32_t> epoch;
  };
  const Case cases[] = {
      {R"({"type":"loan-opened","sourceId":"display:2","epoch":7})", true, 7},
      {R"({"type":"loan-opened","sourceId":"display:2","epoch":-1})", true, std::nullopt},
      {R"({"type":"loan-opened","sourceId":"display:2","epoch":5000000000})", true, std::nullopt},
      {R"({"type":"loan-opened","sourceId":"display:2","epoch":2.5})", true, std::nullopt},
      {R"({"type":"loan-opened","sourceId":""})", false, std::nullopt},
      {R"({"type":"webrtc-ice","candidate":"c","sdpMLineIndex":4294967296})", false, std::nullopt},
      {R"({"type":"webrtc-ice","candidate":"c","sdpMLineIndex":-1})", false, std::nullopt},
      {R"({"type":"webrtc-ice","candidate":"c","sdpMLineIndex":0.5})", false, std::nullopt},
      {R"({"type":"webrtc-ice","candidate":"c","sdpMLineIndex":0})", true, std::nullopt},
      {R"({"type":"cursor-image","id":"c","sizePt":[32],"hotspot":[0,0],"png":"p"})", false,
       std::nullopt},
      {R"({"type":"cursor-image","id":"c","sizePt":[32,32],"hotspot":[0,0]})", false, std::nullopt},
      {R"({"type":"source-error"})", true, std::nullopt},
      {R"({"type":"loan-hidden","sourceId":"display:2","windows":[{"app":"x"}]})", false,
       std::nullopt},
      {R"({"type":"roam-pointer"})", false, std::nullopt},
      {R"({"type":7})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto news = read_loan_news(j(c.text));
    EXPECT_EQ(news.has_value(), c.news) << c.text;
    if (news) {
      EXPECT_EQ(news->epoch, c.epoch) << c.text;
    }
  }
  auto offer = read_loan_news(j(
      R"({"type":"webrtc-offer","sdp":"s","mirrors":[{"sourceId":"display:1"},{},{"sourceId":""}]})"));
  ASSERT_TRUE(offer);
  EXPECT_EQ(std::get<loan::WebrtcOffer>(offer->item).mirrors,
            std::vector<std::string>{"display:1"});
  auto cursor = read_loan_news(
      j(R"({"type":"cursor-image","id":"c","sizePt":[32,32],"hotspot":[1,2],"png":"p"})"));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(std::get<loan::CursorImage>(cursor->item).size_pt, (std::array<double, 2>{32.0, 32.0}));
  auto error = read_loan_news(j(R"({"type":"source-error"})"));
  EXPECT_EQ(std::get<loan::SourceError>(error->item).source_id, std::nullopt);
}

}  // namespace
}  // namespace orvane::roam_link
