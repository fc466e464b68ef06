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

TEST(InstallUpdate, VerifiesTheDownloadAndInstallsNothingElse) {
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
  // The configured key is the Base64 of the public-key file: 152 characters, a few fewer for
  // a key whose id (in the file's comment) minisign writes with its leading zeros left out.
  UpdaterSettings settings;
  settings.endpoints = {feed.url("latest-{{target}}.json")};
  settings.pubkey = ours.public_base64();
  EXPECT_LE(settings.pubkey.size(), 152u);
  EXPECT_GE(settings.pubkey.size(), 144u);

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
      {"signed by our key, no package", "installer.bin", good, std::string(kInvalidPackage)},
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

// A Debian package of `name` at `version`, built by dpkg-deb in `dir`.
fs::path build_package(const fs::path& dir, const std::string& name, const std::string& version) {
  const fs::path root = dir / (name + "-" + version);
  fs::create_directories(root / "DEBIAN");
  std::string control = "Package: " + name + "\nVersion: " + version +
                        "\nArchitecture: all\nMaintainer: Orvane <orvane@localhost>\n"
                        "Description: test package\n";
  EXPECT_TRUE(base::write_file_atomic(root / "DEBIAN" / "control", control).ok());
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path deb = dir / (name + "_" + version + ".deb");
  EXPECT_EQ(std::system(("dpkg-deb --root-owner-group --build " + shell_quoted(root.string()) + " " +
                         shell_quoted(deb.string()) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  return deb;
}

// A verified package of this program at the offered version goes to the package installer
// as one argument, written for this user only; another package, another version or a
// refusing installer installs nothing.
TEST(InstallUpdate, HandsAVerifiedPackageOfTheOfferedVersionToTheInstaller) {
  ASSERT_EQ(std::system("command -v minisign >/dev/null && command -v dpkg-deb >/dev/null"), 0);
  testkit::TempDir work("orvane-update-packages");
  KeyPair ours(work.path(), "ours");
  ASSERT_TRUE(ours.made);
  UpdateFeed feed;
  ASSERT_TRUE(feed.running());
  UpdaterSettings settings;
  settings.endpoints = {feed.url("latest-{{target}}.json")};
  settings.pubkey = ours.public_base64();

  // The stand-in installer notes its arguments, the package's mode and its folder's mode.
  const fs::path notes = work.path() / "installer-notes";
  const fs::path installer = work.path() / "installer";
  ASSERT_TRUE(base::write_file_atomic(installer, "#!/bin/sh\n{ echo \"$#\"; echo \"$1\"; "
                                                 "stat -c %a \"$1\"; stat -c %a \"$(dirname \"$1\")\"; "
                                                 "dpkg-deb --field \"$1\" Package Version; } > " +
                                                     shell_quoted(notes.string()) +
                                                     "\nexit \"${INSTALLER_EXIT:-0}\"\n")
                  .ok());
  fs::permissions(installer, fs::perms::owner_all);
  UpdateCheckOptions options = feed_options();
  options.package_installer = {installer.string()};

  const auto offer = [&](const fs::path& deb) {
    feed.put(deb.filename().string(), file_bytes(deb));
    json::Value doc = json::Value::object();
    doc["version"] = "1.1.0";
    doc["platforms"] = {{"linux-x86_64",
                         {{"url", feed.url(deb.filename().string())},
                          {"signature", ours.sign(feed.file(deb.filename().string()))}}}};
    feed.put("latest-linux.json", json::write(doc));
  };

  offer(build_package(work.path(), "orvane", "1.1.0"));
  ASSERT_TRUE(install_update(settings, options).ok());
  const std::string noted = file_bytes(notes);
  EXPECT_EQ(noted.substr(0, 2), "1\n") << noted;
  EXPECT_NE(noted.find("\n600\n700\nPackage: orvane\nVersion: 1.1.0\n"), std::string::npos) << noted;
  // The package's private folder is gone afterwards.
  const std::string handed = noted.substr(2, noted.find('\n', 2) - 2);
  EXPECT_FALSE(fs::exists(fs::path(handed).parent_path())) << handed;

  fs::remove(notes);
  for (const auto& [what, deb] : {std::pair{"another package", build_package(work.path(), "other", "1.1.0")},
                                  std::pair{"another version", build_package(work.path(), "orvane", "1.0.9")}}) {
    SCOPED_TRACE(what);
    offer(deb);
    EXPECT_EQ(install_update(settings, options).error_text(), kInvalidPackage);
    EXPECT_FALSE(fs::exists(notes));
  }

  offer(build_package(work.path(), "orvane", "1.1.0"));
  testkit::EnvScope env;
  env.set("INSTALLER_EXIT", "100");
  EXPECT_EQ(install_update(settings, options).error_text(),
            "the package manager did not install the update (exit status 100)");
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
