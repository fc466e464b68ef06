#include "server/net/transfer_message.hpp"

#include <gtest/gtest.h>

namespace orvane::net {
namespace {

using M = ClientMessage;

const std::string kHash(64, 'a');

Offer good_offer() {
  Offer o;
  o.id = "o1";
  o.consumer = "files";
  o.name = "photo";
  o.size = 5;
  o.blobs = {{kHash, 2, "a/b.png", "image/png"}, {std::string(64, 'b'), 3, "c", "text/plain"}};
  return o;
}

TEST(TransferMessage, ReadingTable) {
  struct Case {
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {R"({"fetchId":1,"bytes":10,"type":"blob-credit"})", true},
      {R"({"type":"blob-fetch","fetchId":3,"hash":")" + kHash +
           R"(","from":0,"to":65536,"offerId":"x"})",
       true},
      {R"({"type":"blob-credit","fetchId":4294967296,"bytes":1})", false},
      {R"({"type":"blob-credit","fetchId":1,"bytes":-1})", false},
      {R"({"type":"blob-credit","fetchId":1,"bytes":1.5})", false},
      {R"({"type":"blob-fetch-end","fetchId":1,"reason":"finished"})", false},
      {R"({"type":"blob-fetch-end","fetchId":1,"reason":"gone"})", true},
      {R"({"type":"blob-offer-retract"})", false},
      {R"({"type":"blob-offer-retract","offerId":"a","offerId":"b"})", false},
      {R"({"type":"ping","id":1,"ts":2})", false},
      {R"([1,2])", false},
      {R"({"type":"blob-offer","offer":{"id":"x","consumer":"files","name":"n","size":1,"blobs":[],"meta":[1]}})",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_transfer_message(c.text).ok(), c.readable) << c.text;
  }
}

TEST(TransferMessage, WritesTagFirstCompact) {
  EXPECT_EQ(write_transfer_message(M::BlobCredit{7, 1048576}),
            R"({"type":"blob-credit","fetchId":7,"bytes":1048576})");
  EXPECT_EQ(write_transfer_message(M::BlobFetchEnd{7, FetchEndReason::Done}),
            R"({"type":"blob-fetch-end","fetchId":7,"reason":"done"})");
  auto fetch = parse_transfer_message(R"({"type":"blob-fetch","fetchId":3,"hash":")" + kHash +
                                      R"(","from":0,"to":65536,"offerId":"x"})");
  ASSERT_TRUE(fetch.ok());
  EXPECT_EQ(write_transfer_message(*fetch),
            R"({"type":"blob-fetch","fetchId":3,"hash":")" + kHash + R"(","from":0,"to":65536})");
  // An offer goes out and comes back the same.
  Offer o = good_offer();
  o.meta = json::Value::object();
  (*o.meta)["pluginId"] = "p";
  auto back = parse_transfer_message(write_transfer_message(M::BlobOffer{o}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<M::BlobOffer>(*back).offer, o);
}

TEST(TransferMessage, LenientPreview) {
  const std::string base =
      R"({"type":"blob-offer","offer":{"id":"x","consumer":"files","name":"n","size":0,"blobs":[],)";
  for (const std::string preview :
       {R"("preview":"pic")", R"("preview":{"hash":"a","size":1,"type":"t","h":1})"}) {
    auto m = parse_transfer_message(base + preview + "}}");
    ASSERT_TRUE(m.ok()) << preview;
    EXPECT_FALSE(std::get<M::BlobOffer>(*m).offer.preview);
  }
}

TEST(OfferRules, ValidationTable) {
  struct Case {
    std::function<void(Offer&)> change;
    std::optional<std::string> refusal;
  };
  const std::string two_byte_256 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "\xc3\xa9";
    return s;
  }();
  const std::vector<Case> cases = {
      {[](Offer&) {}, std::nullopt},
      {[](Offer& o) { o.id = std::string(128, 'i'); }, std::nullopt},
      {[](Offer& o) { o.id = std::string(129, 'i'); }, "bad id"},
      {[](Offer& o) { o.id = ""; }, "bad id"},
      {[](Offer& o) { o.consumer = "desk-files"; }, std::nullopt},
      {[](Offer& o) { o.consumer = "Files"; }, "bad consumer"},
      {[](Offer& o) { o.consumer = "1files"; }, "bad consumer"},
      {[](Offer& o) { o.consumer = "-files"; }, "bad consumer"},
      {[](Offer& o) { o.consumer = "desk_files"; }, "bad consumer"},
      {[](Offer& o) { o.consumer = std::string(33, 'c'); }, "bad consumer"},
      {[&](Offer& o) { o.name = two_byte_256; }, std::nullopt},
      {[&](Offer& o) { o.name = two_byte_256 + "x"; }, "bad name"},
      {[](Offer& o) { o.name = ""; }, "bad name"},
      {[](Offer& o) { o.size = kOfferSizeLimit; }, "bad size"},
      {[](Offer& o) { o.blobs.clear(); }, "no blobs"},
      {[](Offer& o) {
         o.blobs.clear();
         for (int i = 0; i < 4097; ++i) o.blobs.push_back({kHash, 0, "f" + std::to_string(i), "t"});
         o.size = 0;
       },
       "too many blobs"},
      {[](Offer& o) {
         o.blobs.clear();
         for (int i = 0; i < 4096; ++i) o.blobs.push_back({kHash, 0, "f" + std::to_string(i), "t"});
         o.size = 0;
       },
       std::nullopt},
      {[](Offer& o) { o.blobs[0].hash[5] = 'A'; }, "bad hash"},
      {[](Offer& o) { o.blobs[0].hash.pop_back(); }, "bad hash"},
      {[](Offer& o) {
         o.blobs[0].size = kOfferSizeLimit;
         o.blobs[0].path = "../x";
       },
       "bad blob size"},
      {[](Offer& o) { o.blobs[0].path = "x..y/a b"; }, std::nullopt},
      {[](Offer& o) { o.blobs[1].path = "a/b.png"; }, "duplicate path"},
      {[](Offer& o) { o.blobs[1].path = "a/B.png"; }, std::nullopt},
      {[](Offer& o) { o.blobs[0].type = ""; }, "bad type"},
      {[](Offer& o) { o.size = 6; }, "size mismatch"},
      {[](Offer& o) {
         o.meta = json::Value::object();
         (*o.meta)["k"] = std::string(4096 - 8, 'm');  // {"k":"..."} is 4096 bytes
       },
       std::nullopt},
      {[](Offer& o) {
         o.meta = json::Value::object();
         (*o.meta)["k"] = std::string(4096 - 7, 'm');
       },
       "meta too large"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Offer o = good_offer();
    cases[i].change(o);
    EXPECT_EQ(validate_blob_offer(o), cases[i].refusal) << "case " << i;
  }
}

TEST(OfferRules, PathTable) {
  for (std::string_view ok :
       std::initializer_list<std::string_view>{"a", "a/b", "a b/c.d", "x..y", ".hidden"}) {
    EXPECT_TRUE(is_safe_offer_path(ok)) << ok;
  }
  for (std::string_view bad :
       std::initializer_list<std::string_view>{"", "/a", "a/", "a//b", "./a", "a/../b", "..",
                                               "a\\b", "C:x", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_offer_path(bad)) << bad;
  }
  EXPECT_TRUE(is_plain_name("a.b"));
  EXPECT_FALSE(is_plain_name("a/b"));
  EXPECT_FALSE(is_plain_name(std::string(129, 'n')));
}

TEST(OfferRules, PreviewTable) {
  const Preview base{kHash, 100, "image/jpeg", 10, 10};
  struct Case {
    std::function<void(Preview&)> change;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {[](Preview&) {}, std::nullopt},
      {[](Preview& p) { p.size = 65536; }, std::nullopt},
      {[](Preview& p) { p.size = 65537; }, "too large"},
      {[](Preview& p) { p.size = 0; }, "bad size"},
      {[](Preview& p) { p.type = "image/gif"; }, "bad type"},
      {[](Preview& p) { p.hash = "abc"; }, "bad hash"},
      {[](Preview& p) { p.w = 0; }, "bad size"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Preview p = base;
    cases[i].change(p);
    EXPECT_EQ(validate_offer_preview(p), cases[i].refusal) << "case " << i;
  }
  EXPECT_EQ(mime_type_for_extension("dir/a.PNG"), "image/png");
  EXPECT_EQ(mime_type_for_extension("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace orvane::net
