#include "identity/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::identity {
namespace {

namespace fs = std::filesystem;

// Every log line of the test process, so that tests can look for secrets in them.
std::mutex g_log_mu;
std::vector<std::string> g_log;

void record_line(const log::Record& record) {
  std::lock_guard lock(g_log_mu);
  g_log.push_back(log::format_line(record));
}

std::vector<std::string> log_lines() {
  std::lock_guard lock(g_log_mu);
  return g_log;
}

class IdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::install_sink(&record_line);
    log::set_filter(*log::Filter::parse("trace"));
  }
  void SetUp() override {
    std::lock_guard lock(g_log_mu);
    g_log.clear();
  }
  void TearDown() override {
    // No secret seed, of any identity the test saw, may reach the log.
    for (const auto& line : log_lines()) {
      for (const auto& seed : seeds_) EXPECT_EQ(line.find(seed), std::string::npos) << line;
    }
  }

  fs::path file() const { return dir_ / "identity.json"; }
  void write(const std::string& text) { ASSERT_TRUE(base::write_file_atomic(file(), text).ok()); }
  std::string read() { return base::read_file(file()).value_or(std::string()); }
  Identity load() {
    auto id = load_identity(dir_.path());
    EXPECT_TRUE(id.ok()) << id.error_text();
    if (!id.ok()) throw std::runtime_error(id.error_text());
    seeds_.push_back(id->key.seed_base64());
    return std::move(id).value();
  }
  int warnings() {
    int n = 0;
    for (const auto& line : log_lines()) n += line.find("is corrupt (") != std::string::npos;
    return n;
  }

  testkit::TempDir dir_{"orvane-identity"};
  std::vector<std::string> seeds_;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string valid_seed() {
  return base::base64_encode(std::string(32, '\x07'));
}

TEST_F(IdentityTest, FirstStartWritesAPrivateFileThatTheNextStartLoads) {
  Identity first = load();
  EXPECT_TRUE(is_host_id(first.host_id)) << first.host_id;
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(warnings(), 0);

  const std::string text = read();
  const std::string expected = "{\n  \"host_id\": \"" + first.host_id +
                               "\",\n  \"secret_key\": \"" + first.key.seed_base64() + "\"\n}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(first.key.seed_base64().size(), 44u);

  Identity again = load();
  EXPECT_EQ(again.host_id, first.host_id);
  EXPECT_EQ(again.key.public_key(), first.key.public_key());
  EXPECT_EQ(again.public_key_base64(), first.public_key_base64());
  EXPECT_EQ(read(), text);  // loading does not rewrite
  EXPECT_EQ(warnings(), 0);
}

TEST_F(IdentityTest, ExtraKeysAreIgnoredAndBlanksMayFollow) {
  const std::string host = "0123456789abcdef0123456789abcdef";
  write("{\"note\": [1, {\"x\": null}], \"secret_key\": \"" + valid_seed() + "\", \"host_id\": \"" +
        host + "\"} \n\t");
  Identity id = load();
  EXPECT_EQ(id.host_id, host);
  EXPECT_EQ(id.key.seed_base64(), valid_seed());
  EXPECT_EQ(warnings(), 0);
}

TEST_F(IdentityTest, DamagedFilesAreReportedAndReplaced) {
  const std::string host = "0123456789abcdef0123456789abcdef";
  const std::string seed = valid_seed();
  const std::string short_seed = base::base64_encode(std::string(31, 'x'));
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // part of the logged failure
  };
  const std::vector<Case> cases = {
      {"empty", "", "EOF while parsing a value"},
      {"not json", "host_id=1", "expected value"},
      {"trailing text", "{\"host_id\":\"" + host + "\",\"secret_key\":\"" + seed + "\"} x",
       "trailing characters"},
      {"missing key", "{\"host_id\":\"" + host + "\"}", "missing field `secret_key`"},
      {"key twice",
       "{\"host_id\":\"" + host + "\",\"secret_key\":\"" + seed + "\",\"host_id\":\"" + host +
           "\"}",
       "duplicate field `host_id`"},
      {"31-byte key", "{\"host_id\":\"" + host + "\",\"secret_key\":\"" + short_seed + "\"}",
       "secret key is not 32 bytes"},
      {"key not base64", "{\"host_id\":\"" + host + "\",\"secret_key\":\"not base64!\"}",
       "not valid Base64"},
      {"not utf-8", "{\"host_id\":\"\xff\xfe\",\"secret_key\":\"" + seed + "\"}", "UTF-8"},
      {"host id upper case",
       "{\"host_id\":\"0123456789ABCDEF0123456789ABCDEF\",\"secret_key\":\"" + seed + "\"}",
       "host id is not 32 lowercase hexadecimal characters"},
      {"host id too short", "{\"host_id\":\"0123\",\"secret_key\":\"" + seed + "\"}",
       "host id is not"},
      {"host id not hex",
       "{\"host_id\":\"0123456789abcdef0123456789abcdeg\",\"secret_key\":\"" + seed + "\"}",
       "host id is not"},
  };
  seeds_.push_back(seed);
  seeds_.push_back(short_seed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_log_mu);
      g_log.clear();
    }
    write(c.text);
    Identity id = load();
    EXPECT_NE(id.host_id, host);
    EXPECT_TRUE(is_host_id(id.host_id));
    ASSERT_EQ(warnings(), 1);
    const std::string line = log_lines().front();
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find("orvane::identity"), std::string::npos) << line;
    EXPECT_NE(line.find("identity " + file().string() + " is corrupt ("), std::string::npos)
        << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_NE(line.find("); regenerating"), std::string::npos) << line;
    EXPECT_EQ(mode_of(file()), 0600u);
    // The replacement is what the next start loads, without a warning.
    Identity again = load();
    EXPECT_EQ(again.host_id, id.host_id);
    EXPECT_EQ(again.key.public_key(), id.key.public_key());
    EXPECT_EQ(warnings(), 1);
  }
}

TEST_F(IdentityTest, AFileThatCannotBeWrittenStopsWithTheCause) {
  const fs::path missing = dir_ / "no" / "such" / "folder";
  auto id = load_identity(missing);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error_text().rfind(
                "persisting identity " + (missing / "identity.json").string() + ": ", 0),
            0u)
      << id.error_text();
  EXPECT_GT(id.error_text().size(), ("persisting identity " + missing.string()).size() + 20);
}

TEST(SigningKeyTest, DerivesTheKnownPublicKeyAndSignsVerifiably) {
  // The first test vector of the Ed25519 definition.
  auto seed = base::hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed);
  auto key = SigningKey::from_seed(seed->data(), seed->size());
  ASSERT_TRUE(key.ok());
  const PublicKey& pk = key->public_key();
  EXPECT_EQ(base::hex_lower(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size())),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = key->sign("");
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(base::hex_lower(std::string_view(reinterpret_cast<const char*>(sig->data()), 64)),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verify_signature(pk, "", *sig));
  EXPECT_FALSE(verify_signature(pk, "x", *sig));

  EXPECT_FALSE(SigningKey::from_seed(seed->data(), 31).ok());
}

TEST(HostIdTest, OnlyThirtyTwoLowercaseHexCharactersQualify) {
  EXPECT_TRUE(is_host_id("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_host_id("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_host_id("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(is_host_id("0123456789Abcdef0123456789abcdef"));
  EXPECT_FALSE(is_host_id(""));
  EXPECT_TRUE(is_host_id(generate_identity().host_id));
  EXPECT_NE(generate_identity().host_id, generate_identity().host_id);
}

}  // namespace
}  // namespace orvane::identity
