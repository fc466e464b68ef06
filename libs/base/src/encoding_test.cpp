#include "orvane/base/encoding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::base {
namespace {

TEST(Base64, StandardAndUrlSafeForms) {
  struct Case {
    std::string in, std, url;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "Zg"},
               {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"},
               {"\xfb\xff\xfe", "+//+", "-__-"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.std);
    EXPECT_EQ(base64url_encode(c.in), c.url);
    EXPECT_EQ(as_chars(*base64_decode(c.std)), c.in);
    EXPECT_EQ(as_chars(*base64url_decode(c.url)), c.in);
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v\n", "-__-", "Zh=="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  EXPECT_FALSE(base64url_decode("Zg=="));
  EXPECT_FALSE(base64url_decode("A"));
}

TEST(Digest, Sha256KnownAnswerAndHex) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  Sha256 copy = pieces;
  pieces.update("bc");
  EXPECT_EQ(pieces.hex(), sha256_hex("abc"));
  EXPECT_EQ(pieces.hex(), sha256_hex("abc"));  // reading keeps the state
  EXPECT_EQ(copy.hex(), sha256_hex("a"));
  EXPECT_EQ(as_chars(*hex_decode("6869")), "hi");
  EXPECT_FALSE(hex_decode("6g"));
}

TEST(Random, UuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

}  // namespace
}  // namespace orvane::base
