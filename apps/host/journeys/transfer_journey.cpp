// A device paired with the code on the Settings page offers a file while file transfers are
// off and is told so; the operator turns them on, the device offers again, and the operator
// accepts it on the page; it lands byte-identical in the Downloads folder.
// Two files offered together under the name "../../escape" land inside the Downloads
// folder; a file sent to the device through the agent endpoint's "/send" reaches it as an
// offer of the file's SHA-256, and so does one the operator sends from the Settings page,
// whose card says that it waits for the device's answer. Once the device has gone, History
// still lists the transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "journey_steps.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::read_pairing_code;
using orvane::journeys::turn_receiving_files_on;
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

  std::string code;
  j.step("the operator reads the pairing code off the page", [&] {
    code = read_pairing_code(j);
    ASSERT_FALSE(code.empty());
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

  j.step("the device is admitted and offers its file; with file transfers off it is told so",
         [&] {
    ASSERT_TRUE(wait_for([&] { return device.out().find("offered") != std::string::npos; }, 60s))
        << device.out();
    // Once on its admission, then for each of its two refused offers.
    const auto told_off = [&] {
      std::size_t n = 0;
      const std::string out = device.out();
      for (auto at = out.find("transfer-state off"); at != std::string::npos;
           at = out.find("transfer-state off", at + 1))
        ++n;
      return n;
    };
    ASSERT_TRUE(wait_for([&] { return told_off() >= 3; }, 30s)) << device.out();
    EXPECT_NE(j.app().log().find("a file offer refused, file transfers are off"),
              std::string::npos);
  });

  j.step("the operator turns file transfers on; the device offers its file again", [&] {
    turn_receiving_files_on(j);
    ASSERT_TRUE(wait_for([&] { return device.out().find("transfer-state on") != std::string::npos; },
                         30s))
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

  j.step("two files offered as ../../escape land inside the Downloads folder", [&] {
    const std::string button = "push button:Accept ../../escape from Journey Device";
    ASSERT_TRUE(wait_for([&] { return j.press(button).ok(); }, 30s)) << j.accessible_tree();
    const fs::path a = downloads / "received" / "escape-a.txt";
    const fs::path b = downloads / "received" / "escape-b.txt";
    // Each file whole, not only begun.
    EXPECT_TRUE(wait_for([&] { return file_bytes(a) == "the first of two files\n"; }, 30s))
        << file_bytes(a) << device.out() << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return file_bytes(b) == "the second of two files\n"; }, 30s))
        << file_bytes(b) << device.out();
    EXPECT_FALSE(fs::exists(work.path() / "escape"));
    EXPECT_FALSE(fs::exists(work.path().parent_path() / "escape"));
  });

  j.step("a file sent through the agent endpoint reaches the device as an offer", [&] {
    const fs::path announced = j.app().data() / "mcp" / "connection.json";
    ASSERT_TRUE(wait_for([&] { return fs::exists(announced); }, 30s));
    auto parsed = orvane::json::parse(orvane::testkit::file_text(announced));
    ASSERT_TRUE(parsed.ok() && parsed->is_object() && parsed->contains("url"));
    std::string send = parsed->at("url").get<std::string>();
    if (send.back() != '/') send += '/';
    send += "send";
    const auto sent = orvane::testkit::run_command(
        "curl -s -o - -w ' %{http_code}' -G -X POST --data-urlencode 'to=Journey Device' "
        "--data-urlencode " +
        orvane::testkit::shell_quoted("path=" + offered.string()) + " " +
        orvane::testkit::shell_quoted(send));
    ASSERT_TRUE(sent.out.ends_with(" 200")) << sent.out;
    const std::string expected = "got-offer files " + orvane::base::sha256_hex(file_bytes(offered));
    ASSERT_TRUE(wait_for([&] { return device.out().find(expected) != std::string::npos; }, 30s))
        << device.out();
  });

  const std::string waiting =
      "To Journey Device: Waiting for Journey Device to accept or decline it";
  j.step("the operator sends a file to the device from the Settings page", [&] {
    const fs::path picked = work.path() / "sent-from-page.txt";
    std::ofstream(picked) << "sent from the Settings page\n";
    orvane::journeys::send_file_from_the_page(j, picked);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string expected = "got-offer files " + orvane::base::sha256_hex(file_bytes(picked));
    ASSERT_TRUE(wait_for([&] { return device.out().find(expected) != std::string::npos; }, 30s))
        << device.out() << j.accessible_tree();
    ASSERT_TRUE(j.matching(waiting).ok()) << j.accessible_tree();
  });

  j.step("the device goes; History still lists what it sent", [&] {
    device.kill_now();
    // The offer that waited for it goes with it.
    ASSERT_TRUE(wait_for([&] { return !j.matching(waiting, 500ms).ok(); }, 30s))
        << j.accessible_tree();
    for (const char* row :
         {"journey-file.bin from Journey Device", "../../escape from Journey Device"})
      EXPECT_NE(j.names(row).out.find(row), std::string::npos) << row << "\n"
                                                               << j.accessible_tree();
  });
}
