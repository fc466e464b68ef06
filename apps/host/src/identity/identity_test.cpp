#include "identity/identity.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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

std::vector<fs::path> damaged_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("identity.json.damaged-", 0) == 0) {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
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
  // The set-aside copies of damaged files in the folder, sorted.
  std::vector<fs::path> set_aside_files() const { return damaged_files(dir_.path()); }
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
    const std::vector<fs::path> aside_before = set_aside_files();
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
    // The damaged file is kept beside, owner only, and the warning names it.
    const std::vector<fs::path> aside = set_aside_files();
    ASSERT_EQ(aside.size(), aside_before.size() + 1);
    fs::path kept;
    for (const auto& p : aside) {
      if (std::find(aside_before.begin(), aside_before.end(), p) == aside_before.end()) kept = p;
    }
    EXPECT_EQ(base::read_file(kept).value_or("<unreadable>"), c.text);
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_NE(line.find("kept as " + kept.string()), std::string::npos) << line;
    // The replacement is what the next start loads, without a warning.
    Identity again = load();
    EXPECT_EQ(again.host_id, id.host_id);
    EXPECT_EQ(again.key.public_key(), id.key.public_key());
    EXPECT_EQ(warnings(), 1);
  }
}

// Every name the damaged file could be kept under is taken: it is overwritten, and start-up
// goes on with a new identity.
TEST_F(IdentityTest, ADamagedFileThatCannotBeKeptIsOverwritten) {
  write("not an identity");
  const auto clock_now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // Every name of each second from the one before now until three seconds after the filling
  // ends: a busy machine takes seconds to make the names, and the load stamps its own second.
  std::time_t t = clock_now() - 1;
  for (int seconds = 0; seconds < 60 && t <= clock_now() + 3; ++seconds, ++t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string base_name = file().string() + ".damaged-" + stamp;
    for (int n = 1; n < 1000; ++n) {
      std::ofstream(n == 1 ? base_name : base_name + "-" + std::to_string(n));
    }
  }
  const std::size_t taken = set_aside_files().size();
  Identity id = load();
  EXPECT_TRUE(is_host_id(id.host_id));
  ASSERT_EQ(warnings(), 1);
  const std::string line = log_lines().front();
  EXPECT_NE(line.find("identity " + file().string() + " is corrupt ("), std::string::npos) << line;
  EXPECT_NE(line.find("could not be kept"), std::string::npos) << line;
  EXPECT_EQ(set_aside_files().size(), taken);
  EXPECT_EQ(mode_of(file()), 0600u);
  Identity again = load();
  EXPECT_EQ(again.host_id, id.host_id);
  EXPECT_EQ(warnings(), 1);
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

TEST_F(IdentityTest, IdentityFileCases) {
  const std::string seed = valid_seed();
  seeds_.push_back(seed);
  auto record = [&](const std::string& host_id) {
    return "{\n  \"host_id\": \"" + host_id + "\",\n  \"secret_key\": \"" + seed + "\"\n}";
  };
  const std::string garbage("\x00\x01\xfe{\"host_id\"", 13);
  enum class Outcome { loaded, replaced, refused };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // puts what the case needs at identity.json
    Outcome outcome;
    std::string host_id;  // loaded: the host id it has
    std::string error;    // refused: the error text
  };
  auto file_with = [](std::string text, mode_t mode) {
    return [text = std::move(text), mode](const fs::path& p) {
      ASSERT_TRUE(base::write_file_atomic(p, text).ok());
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
  };
  const std::string host = "00112233445566778899aabbccddeeff";
  const std::vector<Case> cases = {
      {"valid", file_with(record(host), 0600), Outcome::loaded, host, ""},
      {"valid, readable by the group", file_with(record(host), 0640), Outcome::loaded, host, ""},
      {"valid, open to everyone", file_with(record(host), 0777), Outcome::loaded, host, ""},
      {"valid, owner read-only", file_with(record(host), 0400), Outcome::loaded, host, ""},
      // The host id is kept as it stands; only the key is checked.
      {"upper-case host id", file_with(record("00112233445566778899AABBCCDDEEFF"), 0600),
       Outcome::loaded, "00112233445566778899AABBCCDDEEFF", ""},
      {"short host id", file_with(record("0123"), 0600), Outcome::loaded, "0123", ""},
      {"host id not hex", file_with(record("my laptop"), 0644), Outcome::loaded, "my laptop", ""},
      {"garbage", file_with(garbage, 0600), Outcome::replaced, "", ""},
      {"garbage, open to everyone", file_with(garbage, 0666), Outcome::replaced, "", ""},
      {"folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "inside") << "kept";
       },
       Outcome::refused, "", " is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir("orvane-identity-case");
    const fs::path path = dir / "identity.json";
    c.make(path);
    {
      std::lock_guard lock(g_log_mu);
      g_log.clear();
    }
    auto id = load_identity(dir.path());
    if (id.ok()) seeds_.push_back(id->key.seed_base64());
    switch (c.outcome) {
      case Outcome::loaded:
        ASSERT_TRUE(id.ok()) << id.error_text();
        EXPECT_EQ(id->host_id, c.host_id);
        EXPECT_EQ(id->key.seed_base64(), seed);
        EXPECT_EQ(base::read_file(path).value_or(""), record(c.host_id));  // not rewritten
        EXPECT_EQ(mode_of(path) & ~0600u, 0u) << std::oct << mode_of(path);
        EXPECT_EQ(mode_of(path) & 0400u, 0400u);
        EXPECT_TRUE(damaged_files(dir.path()).empty());
        EXPECT_EQ(warnings(), 0);
        break;
      case Outcome::replaced: {
        ASSERT_TRUE(id.ok()) << id.error_text();
        EXPECT_TRUE(is_host_id(id->host_id));
        EXPECT_EQ(mode_of(path), 0600u);
        const auto aside = damaged_files(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(base::read_file(aside[0]).value_or(""), garbage);
        EXPECT_EQ(mode_of(aside[0]), 0600u);
        // identity.json.damaged-YYYYMMDDTHHMMSSZ
        const std::string name = aside[0].filename().string();
        ASSERT_EQ(name.size(), std::string("identity.json.damaged-20250304T050607Z").size());
        EXPECT_EQ(name[30], 'T');
        EXPECT_EQ(name.back(), 'Z');
        EXPECT_EQ(warnings(), 1);
        break;
      }
      case Outcome::refused:
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error_text(), "identity " + path.string() + c.error);
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(base::read_file(path / "inside").value_or(""), "kept");
        EXPECT_TRUE(damaged_files(dir.path()).empty());
        break;
    }
  }
}

TEST_F(IdentityTest, AReadOnlyPrivateFolderIsUsedAsItIs) {
  const fs::path data = dir_ / "data";
  ASSERT_TRUE(base::ensure_dir(data, true).ok());
  auto first = load_identity(data);
  ASSERT_TRUE(first.ok()) << first.error_text();
  seeds_.push_back(first->key.seed_base64());
  const std::string host_id = first->host_id;

  // In a child of its own mount namespace the folder becomes a read-only mount.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto report = [&](const std::string& text, int code) {
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      report(std::string("no read-only mount here: ") + std::strerror(errno), 77);
    }
    Status made = base::ensure_dir(data, true);
    if (!made.ok()) report("ensure_dir: " + made.error_text(), 1);
    auto id = load_identity(data);
    if (!id.ok()) report("load_identity: " + id.error_text(), 1);
    if (id->host_id != host_id) report("another host id: " + id->host_id, 1);
    const fs::path inner = data / "captures";
    Status refused = base::ensure_dir(inner, true);
    if (refused.ok()) report("a folder was made on a read-only mount", 1);
    report(refused.error_text(), 0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << said;
  ASSERT_EQ(WEXITSTATUS(status), 0) << said;
  // The cause is said once.
  EXPECT_EQ(said, "creating " + (data / "captures").string() + ": Read-only file system");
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


TEST(ShortIdTest, IsTheFirstSixHexDigitsOfTheKeysDigestAlikeFromTheKeyAndItsText) {
  // The public key of the first Ed25519 test vector.
  auto raw = base::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  ASSERT_TRUE(raw);
  PublicKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  const std::string bytes(reinterpret_cast<const char*>(key.data()), key.size());
  const std::string expected = base::sha256_hex(bytes).substr(0, 6);
  EXPECT_EQ(short_id(key), expected);
  EXPECT_EQ(short_id_of_key_text(base::base64_encode(bytes)), expected);
  // Two identities tell apart; a text that is not a key has none.
  const Identity a = generate_identity(), b = generate_identity();
  EXPECT_NE(short_id(a.key.public_key()), short_id(b.key.public_key()));
  EXPECT_EQ(short_id_of_key_text(a.public_key_base64()), short_id(a.key.public_key()));
  EXPECT_FALSE(short_id_of_key_text("not a key"));
  EXPECT_FALSE(short_id_of_key_text(base::base64_encode(bytes.substr(0, 31))));
}

}  // namespace
}  // namespace orvane::identity
