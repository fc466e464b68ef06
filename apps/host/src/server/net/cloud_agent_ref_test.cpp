#include "server/net/cloud_agent_ref.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvane/json/content.hpp"

namespace orvane::net {
namespace {

// The broker message keeps the record's value as Content and reads it from there.
Result<CloudAgentRef> read_agent(const std::string& text) {
  auto content = json::parse_content(text);
  if (!content.ok()) return content.error();
  return json::decode_content<CloudAgentRef>(*content);
}

TEST(CloudAgentRef, Reads) {
  struct Case {
    const char* text;
    CloudAgentRef want;
  };
  const std::vector<Case> cases = {
      {R"({"id":"ag-1","name":"Helper","scope":["x"]})", {"ag-1", "Helper"}},
      {R"({"name":"","id":""})", {"", ""}},
      {R"(["ag-2","Other"])", {"ag-2", "Other"}},
  };
  for (const auto& c : cases) {
    auto r = read_agent(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error_text();
    EXPECT_EQ(*r, c.want);
  }
  // As a field of a message read straight from text.
  auto from_text = json::decode_text<CloudAgentRef>(R"({"id":"a","name":"b"})");
  ASSERT_TRUE(from_text.ok());
  EXPECT_EQ(*from_text, (CloudAgentRef{"a", "b"}));
}

TEST(CloudAgentRef, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"i"})", "missing field `name`"},
      {R"({"id":"i","id":"j","name":"n"})", "duplicate field `id`"},
      {R"({"id":7,"name":"n"})", "invalid type: integer `7`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct CloudAgentRef with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {"null", "invalid type: null, expected struct CloudAgentRef"},
      {R"("agent")", R"(invalid type: string "agent", expected struct CloudAgentRef)"},
  };
  for (const auto& c : cases) {
    auto r = read_agent(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error_text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvane::net
