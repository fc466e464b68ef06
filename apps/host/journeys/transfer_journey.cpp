// A device paired with the code on the Settings page offers a file; the operator turns
// receiving on and accepts it on the page; it lands byte-identical in the Downloads folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

std::uint16_t listening_port(Journey& j) {
  const std::string marker = "Orvane server listening on http://0.0.0.0:";
  const std::string log = j.app().log();
  const auto at = log.rfind(marker);
  return at == std::string::npos ? 0 : std::uint16_t(std::atoi(log.c_str() + at + marker.size()));
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Journey, ADeviceOffersAFileThatIsAcceptedOnTheSettingsPageAndLandsInDownloads) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir work{"orvane-journey-transfer"};
  const fs::path downloads = work.path() / "Downloads";
  const fs::path offered = work.path() / "journey-file.bin";
  {
    std::string bytes(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(offered, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  j.start({}, {{"ORVANE_PORT", "0"}, {"ORVANE_DOWNLOADS", downloads.string()}});

  std::uint16_t port = 0;
  j.step("the session server listens",
         [&] { ASSERT_TRUE(wait_for([&] { return (port = listening_port(j)) != 0; }, 60s)); });

  j.step("the operator turns receiving files on on the Settings page", [&] {
    ASSERT_TRUE(wait_for([&] { return j.press("check box:Receive files from devices").ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("check box:Receive files from devices").out) == "on"; }, 20s));
  });

  std::string code;
  j.step("the operator reads the pairing code off the page", [&] {
    const auto read = j.matching("[A-Z0-9]{8}");
    ASSERT_TRUE(read.ok()) << read.out;
    code = chomp(read.out);
  });

  orvane::testkit::Background device(
      "exec /usr/bin/python3 " +
          orvane::testkit::shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/file_device.py") +
          " " + std::to_string(port) + " " + code + " " +
          orvane::testkit::shell_quoted(offered.string()) + " 2>&1",
      work.path() / "device.log");

  j.step("the operator allows the device on the Settings page", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
  });

  j.step("the device is admitted and offers its file", [&] {
    ASSERT_TRUE(wait_for([&] { return device.out().find("offered") != std::string::npos; }, 60s))
        << device.out();
  });

  j.step("the operator accepts the offer on the Settings page", [&] {
    const std::string button = "push button:Accept journey-file.bin from Journey Device";
    ASSERT_TRUE(wait_for([&] { return j.press(button).ok(); }, 60s))
        << j.accessible_tree() << device.out();
  });

  j.step("the file lands byte-identical in the Downloads folder", [&] {
    const fs::path landed = downloads / "journey-file.bin";
    ASSERT_TRUE(wait_for([&] { return device.out().find("served") != std::string::npos; }, 60s))
        << device.out();
    ASSERT_TRUE(wait_for(
        [&] { return fs::exists(landed) && fs::file_size(landed) == fs::file_size(offered); }, 60s))
        << device.out();
    EXPECT_TRUE(file_bytes(landed) == file_bytes(offered));
    // The page shows the received file's card.
    ASSERT_TRUE(wait_for([&] { return !j.names("Show journey-file.bin").out.empty(); }, 30s))
        << j.accessible_tree();
  });
}
