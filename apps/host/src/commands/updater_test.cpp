#include "commands/updater.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::commands {
namespace {

UpdateCheckOptions options() {
  UpdateCheckOptions o;
  o.current_version = "1.2.3";
  o.arch = "x86_64";
  return o;
}

TEST(Updater, DefaultSettingsAreTheConfigurationEntry) {
  UpdaterSettings d;
  EXPECT_EQ(d.endpoints, std::vector<std::string>{std::string(kDefaultUpdateEndpoint)});
  EXPECT_EQ(d.pubkey.size(), 152u);
  for (char c : d.pubkey) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  json::Value entry = to_json(d);
  EXPECT_EQ(json::write(entry).rfind("{\"endpoints\":[", 0), 0u);
  auto back = read_updater_settings(entry);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->endpoints, d.endpoints);
  EXPECT_EQ(back->pubkey, d.pubkey);
  EXPECT_EQ(
      read_updater_settings(nlohmann::ordered_json::parse(R"({"endpoints": []})")).error().text(),
      "missing field `pubkey`");
}

TEST(Updater, ExpandsTheFeedAddress) {
  EXPECT_EQ(expand_endpoint(kDefaultUpdateEndpoint, options()),
            "https://releases.orvane.app/latest-linux.json");
  EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/"
                            "{{bundle_type}}",
                            options()),
            "https://h/linux/x86_64/1.2.3/deb");
}

TEST(Updater, ComparesVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {{"1.2.4", "1.2.3", 1},
                        {"1.2.3", "1.2.3", 0},
                        {"1.10.0", "1.9.9", 1},
                        {"1.0.0-alpha", "1.0.0", -1},
                        {"1.0.0-alpha.1", "1.0.0-alpha", 1},
                        {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
                        {"1.0.0-2", "1.0.0-10", -1},
                        {"1.0.0+build", "1.0.0", 0}};
  for (const auto& c : cases) {
    auto got = compare_versions(c.a, c.b);
    ASSERT_TRUE(got) << c.a << " " << c.b;
    EXPECT_EQ((*got > 0) - (*got < 0), c.order) << c.a << " " << c.b;
  }
  for (const char* bad : {"1.2", "01.2.3", "1.2.3.4", "x", "1.2.3-"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
  }
}

TEST(Updater, FormatsFeedDates) {
  EXPECT_EQ(format_feed_date("2025-03-07T09:05:00Z"), "2025-03-07 9:05:00.0 +00:00:00");
  EXPECT_EQ(format_feed_date("2025-03-07T09:05:00.120+02:00"), "2025-03-07 9:05:00.12 +02:00:00");
  EXPECT_EQ(format_feed_date("2024-02-29T23:59:59.000000001-05:30"),
            "2024-02-29 23:59:59.000000001 -05:30:00");
  for (const char* bad : {"2025-02-29T00:00:00Z", "2025-03-07", "2025-03-07T09:05:00",
                          "2025-13-01T00:00:00Z", "2025-03-07T09:05:00+0200"}) {
    EXPECT_FALSE(format_feed_date(bad)) << bad;
  }
}

TEST(Updater, ReadsTheFeedsAnswer) {
  struct Case {
    const char* what;
    long status;
    const char* body;
    const char* outcome;  // the offer's JSON, "null", "error: <text>" or "next" (try the next)
  };
  const Case cases[] = {
      {"no content", 204, "", "null"},
      {"same version", 200, R"({"version": "1.2.3", "url": "https://x", "signature": "s"})",
       "null"},
      {"older version", 200, R"({"version": "1.0.0", "url": "https://x", "signature": "s"})",
       "null"},
      {"newer, single platform", 200,
       R"({"version": "v1.3.0", "url": "https://x", "signature": "s"})",
       R"({"version":"v1.3.0","currentVersion":"1.2.3","notes":null,"date":null})"},
      {"newer, per platform", 200,
       R"({"version": "2.0.0", "notes": "n", "pub_date": "2025-03-07T09:05:00Z",
           "platforms": {"linux-x86_64": {"url": "https://x", "signature": "s"}}})",
       R"({"version":"2.0.0","currentVersion":"1.2.3","notes":"n","date":"2025-03-07 9:05:00.0 +00:00:00"})"},
      {"platform missing", 200,
       R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://x", "signature": "s"}}})",
       "error: the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"no signature", 200, R"({"version": "2.0.0", "url": "https://x"})", "next"},
      {"not found", 404, R"({"version": "2.0.0"})", "next"},
      {"not JSON", 200, "<html>", "next"},
      {"bad version", 200, R"({"version": "two"})", "next"},
      {"bad date", 200, R"({"version": "2.0.0", "pub_date": "soon", "url": "u", "signature": "s"})",
       "next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = evaluate_feed(c.status, c.body, options());
    const std::string want = c.outcome;
    if (want == "next") {
      EXPECT_FALSE(got.has_value());
    } else if (want.rfind("error: ", 0) == 0) {
      ASSERT_TRUE(got.has_value());
      ASSERT_FALSE(got->ok());
      EXPECT_EQ(got->error().text(), want.substr(7));
    } else {
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(got->ok()) << got->error_text();
      EXPECT_EQ(json::write(got->value()), want);
    }
  }
}

TEST(Updater, RefusesSettingsItCannotUse) {
  // A build whose feed setting is empty lists no feed, and a check then asks nothing.
  EXPECT_EQ(config::update_endpoints("https://feed.example/{{target}}.json"),
            std::vector<std::string>{"https://feed.example/{{target}}.json"});
  UpdaterSettings none;
  none.endpoints = config::update_endpoints("");
  EXPECT_TRUE(none.endpoints.empty());
  EXPECT_EQ(check_for_update(none, options()).error().text(), kNoEndpoints);
  UpdaterSettings plain;
  plain.endpoints = {"https://ok.example/a.json", "http://insecure.example/a.json"};
  EXPECT_EQ(check_for_update(plain, options()).error().text(), kInsecureEndpoint);
}

}  // namespace
}  // namespace orvane::commands
