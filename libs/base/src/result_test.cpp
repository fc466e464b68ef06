#include "orvane/base/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::base {
namespace {

Result<int> parse_count(const std::string& text) {
  if (text.empty()) return fail(ErrorKind::invalid_input, "no count given");
  return static_cast<int>(text.size());
}

Result<int> doubled_count(const std::string& text) {
  ORVANE_ASSIGN(int n, parse_count(text));
  return 2 * n;
}

Status checked_count(const std::string& text) {
  ORVANE_TRY(parse_count(text));
  return {};
}

TEST(ErrorKinds, AnErrorGivenOnlyItsTextHasFailed) {
  EXPECT_EQ(Error("disk full").kind(), ErrorKind::failed);
  EXPECT_EQ(fail("disk full").kind(), ErrorKind::failed);
  EXPECT_EQ(Error().kind(), ErrorKind::failed);
}

TEST(ErrorKinds, TheKindTravelsWithTheErrorAndItsContext) {
  const Error e = fail(ErrorKind::not_found, "no capture 7");
  EXPECT_TRUE(e.is(ErrorKind::not_found));
  EXPECT_EQ(e.text(), "no capture 7");

  const Error named = e.context("opening");
  EXPECT_EQ(named.text(), "opening: no capture 7");
  EXPECT_EQ(named.kind(), ErrorKind::not_found);

  Result<int> r = Result<int>(e).context("reading");
  EXPECT_EQ(r.error_text(), "reading: no capture 7");
  EXPECT_EQ(r.error().kind(), ErrorKind::not_found);

  Status s = Status(fail(ErrorKind::denied, "not yours")).context("deleting");
  EXPECT_EQ(s.error_text(), "deleting: not yours");
  EXPECT_EQ(s.error().kind(), ErrorKind::denied);
}

TEST(ErrorKinds, TheMacrosHandTheErrorOnWhole) {
  EXPECT_EQ(*doubled_count("abc"), 6);
  for (const Result<int>& r : {doubled_count(""), Result<int>(checked_count("").error())}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Error(ErrorKind::invalid_input, "no count given"));
  }
}

TEST(ErrorKinds, ErrorsAreEqualWhenTextAndKindAre) {
  EXPECT_EQ(Error(ErrorKind::unavailable, "x"), Error(ErrorKind::unavailable, "x"));
  EXPECT_NE(Error(ErrorKind::unavailable, "x"), Error("x"));
  EXPECT_NE(Error("x"), Error("y"));
}

}  // namespace
}  // namespace orvane::base
