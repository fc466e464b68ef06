// Installing an update against a loopback HTTPS feed: installers signed by the minisign
// command, a changed byte, another key, a missing installer and a feed without an offer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/minisign.hpp"
#include "commands/updater.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::commands {
namespace {

namespace fs = std::filesystem;
using testkit::shell_quoted;

std::string file_bytes(const fs::path& p) {
  return base::read_file(p).value_or(std::string());
}

// A minisign key pair made by the minisign command, without a password.
struct KeyPair {
  KeyPair(const fs::path& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    made = std::system(("minisign -G -W -f -p " + shell_quoted(pub.string()) + " -s " +
                        shell_quoted(sec.string()) + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  // The Base64 of the signature file of `file`, as a feed carries it.
  std::string sign(const fs::path& file) const {
    const fs::path sig = file.string() + ".minisig";
    if (std::system(("minisign -S -s " + shell_quoted(sec.string()) + " -m " +
                     shell_quoted(file.string()) + " -t 'orvane test' >/dev/null 2>&1")
                        .c_str()) != 0) {
      return {};
    }
    std::string text = file_bytes(sig);
    fs::remove(sig);
    return base::base64_encode(text);
  }
  std::string public_base64() const { return base::base64_encode(file_bytes(pub)); }
  fs::path pub, sec;
  bool made = false;
};

class UpdateFeed {
 public:
  UpdateFeed()
      : child_({"/usr/bin/python3", ORVANE_UPDATE_FEED_STANDIN, dir_.path().string(),
                ORVANE_CLOUD_STANDIN_DIR}) {
    auto line = json::parse(child_.read_line(std::chrono::seconds(30)));
    if (!line.ok() || !line->contains("port")) return;
    origin_ = "https://127.0.0.1:" + std::to_string((*line)["port"].get<int>());
    env_.set("SSL_CERT_FILE", (dir_.path() / "ca.pem").string());
  }
  bool running() const { return !origin_.empty(); }
  std::string url(const std::string& name) const { return origin_ + "/" + name; }
  fs::path file(const std::string& name) const { return dir_.path() / "files" / name; }
  void put(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(base::write_file_atomic(file(name), bytes).ok());
  }
  void answer_status(const std::string& name, int status) const {
    put(name + ".status", std::to_string(status));
  }
  void clear_status(const std::string& name) const { fs::remove(file(name + ".status")); }

 private:
  testkit::TempDir dir_{"orvane-update-feed"};
  testkit::EnvScope env_;
  testkit::LineChild child_;
  std::string origin_;
};

UpdateCheckOptions feed_options() {
  UpdateCheckOptions o;
  o.current_version = "1.0.0";
  o.arch = "x86_64";
  return o;
}

TEST(InstallUpdate, VerifiesTheDownloadAndInstallsNothing) {
  ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0) << "scripts/setup installs minisign";
  testkit::TempDir keys("orvane-update-keys");
  KeyPair ours(keys.path(), "ours"), foreign(keys.path(), "foreign");
  ASSERT_TRUE(ours.made && foreign.made);
  UpdateFeed feed;
  ASSERT_TRUE(feed.running());

  const std::string installer = "the installer's bytes \x01\x02\x03";
  feed.put("installer.bin", installer);
  const std::string good = ours.sign(feed.file("installer.bin"));
  const std::string other = foreign.sign(feed.file("installer.bin"));
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(other.empty());
  // The configured key is the 152-character Base64 of the public-key file.
  UpdaterSettings settings;
  settings.endpoints = {feed.url("latest-{{target}}.json")};
  settings.pubkey = ours.public_base64();
  EXPECT_EQ(settings.pubkey.size(), 152u);

  const auto offer = [&](const std::string& file, const std::string& signature) {
    json::Value doc = json::Value::object();
    doc["version"] = "1.1.0";
    doc["platforms"] = {{"linux-x86_64", {{"url", feed.url(file)}, {"signature", signature}}}};
    feed.put("latest-linux.json", json::write(doc));
  };
  std::string changed = installer;
  changed[3] ^= 0x01;
  feed.put("changed.bin", changed);

  const struct {
    const char* what;
    std::string file;
    std::string signature;
    std::string want;
  } cases[] = {
      {"signed by our key", "installer.bin", good, std::string(kInstallUnavailable)},
      {"one byte changed", "changed.bin", good, "the signature does not match the download"},
      {"another key", "installer.bin", other,
       "the signature was made with another key than the updater's"},
      {"not Base64", "installer.bin", "%%%", "the signature must be a valid Base64 text"},
      {"installer missing", "gone.bin", good, "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.file, c.signature);
    EXPECT_EQ(check_for_update(settings, feed_options()).value()["version"], "1.1.0");
    Status st = install_update(settings, feed_options());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error_text(), c.want);
  }

  // A feed that answers 204 offers nothing.
  feed.answer_status("latest-linux.json", 204);
  EXPECT_TRUE(check_for_update(settings, feed_options()).value().is_null());
  EXPECT_EQ(install_update(settings, feed_options()).error_text(), kNoUpdate);
  // A feed that is not there is no valid release.
  feed.answer_status("latest-linux.json", 404);
  EXPECT_EQ(install_update(settings, feed_options()).error_text(), kNoValidRelease);
}

TEST(InstallUpdate, TheTrustedCommentIsPartOfTheSignature) {
  ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0);
  testkit::TempDir dir("orvane-update-keys");
  KeyPair key(dir.path(), "k");
  ASSERT_TRUE(key.made);
  const fs::path file = dir.path() / "payload";
  ASSERT_TRUE(base::write_file_atomic(file, "payload").ok());
  const std::string sig = key.sign(file);
  EXPECT_TRUE(verify_minisign("payload", sig, key.public_base64()).ok());
  std::string text(base::as_chars(*base::base64_decode(sig)));
  const auto at = text.find("orvane test");
  ASSERT_NE(at, std::string::npos);
  text[at] = 'O';
  EXPECT_EQ(verify_minisign("payload", base::base64_encode(text), key.public_base64()).error_text(),
            "the signature's trusted comment was altered");
}

}  // namespace
}  // namespace orvane::commands
