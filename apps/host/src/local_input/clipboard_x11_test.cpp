// The clipboard on a real X server, against xclip: promised targets, a paste that
// fetches once, a big blob streamed in INCR chunks without staging, reading what xclip
// put there, and an owner that sleeps while nobody asks it for anything.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "local_input/clipboard.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::local_input {
namespace {

std::string run_out(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::shared_ptr<platform::SystemClipboard> system_clipboard() {
  auto c = platform::x11_system_clipboard();
  EXPECT_TRUE(c.ok());
  return c.ok() ? c.value() : nullptr;
}

// Takes the clipboard back so that an xclip serving it ends.
void take_back(platform::SystemClipboard& clip) {
  platform::ClipboardOffer none;
  none.targets = {"UTF8_STRING"};
  none.render = [](const std::string&) { return platform::content_of_bytes("done"); };
  EXPECT_TRUE(clip.offer(none).ok());
}

class PatternReader : public PositionalReader {
 public:
  explicit PatternReader(std::uint64_t size) : size_(size) {}
  std::uint64_t size() override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (offset >= size_) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((offset + i) % 251);
    return n;
  }

 private:
  std::uint64_t size_;
};

TEST(ClipboardX11Test, XclipSeesPromisedTargetsAndAPasteFetchesOnce) {
  auto clip = system_clipboard();
  ASSERT_TRUE(clip);
  testkit::TempDir dir;
  const auto blob = dir.path() / "blob";
  std::ofstream(blob) << "the contents";
  std::atomic<int> fetches{0};
  ASSERT_TRUE(promise_remote_clipboard(
                  *clip, dir.path() / "pasteboard",
                  {OfferedBlob{std::string(64, 'a'), 12, "dir/notes.txt", "text/plain"}},
                  [&](const OfferedBlob&) {
                    ++fetches;
                    return std::optional<std::filesystem::path>(blob);
                  },
                  {})
                  .ok());
  const std::string targets = run_out("xclip -o -selection clipboard -t TARGETS");
  EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-special/gnome-copied-files"), std::string::npos) << targets;
  EXPECT_EQ(fetches.load(), 0);
  const std::string first = run_out("xclip -o -selection clipboard -t text/uri-list");
  const std::string second = run_out("xclip -o -selection clipboard -t text/uri-list");
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("/pasteboard/" + std::string(64, 'a') + "/dir/notes.txt"), std::string::npos)
      << first;
  EXPECT_EQ(fetches.load(), 1);
  const std::string path = first.substr(7, first.find('\r') - 7);
  std::ifstream staged(path);
  std::string got((std::istreambuf_iterator<char>(staged)), {});
  EXPECT_EQ(got, "the contents");
}

TEST(ClipboardX11Test, ABigBlobStreamsUnstagedInChunks) {
  auto clip = system_clipboard();
  ASSERT_TRUE(clip);
  testkit::TempDir dir;
  const std::uint64_t size = kStreamedPasteThreshold + 1024 * 1024 + 7;
  ASSERT_TRUE(promise_remote_clipboard(
                  *clip, dir.path() / "pasteboard",
                  {OfferedBlob{std::string(64, 'b'), size, "big.bin", "application/x-big"}}, {},
                  [&](const OfferedBlob& b) { return std::make_shared<PatternReader>(b.size); })
                  .ok());
  const auto out = dir.path() / "pasted";
  ASSERT_EQ(std::system(("xclip -o -selection clipboard -t application/x-big > '" +
                         out.string() + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::filesystem::file_size(out), size);
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bool same = true;
  for (std::uint64_t i = 0; i < size && same; i += 4093) same = bytes[i] == static_cast<char>(i % 251);
  EXPECT_TRUE(same);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pasteboard"));
}

// The times the process's thread called `name` has been put on a core so far; none
// without such a thread.
std::optional<long long> times_run(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread;
    std::getline(comm, thread);
    if (thread != name) continue;
    std::ifstream sched(task.path() / "schedstat");
    long long on_core = 0, waited = 0, times = 0;
    if (sched >> on_core >> waited >> times) return times;
  }
  return std::nullopt;
}

TEST(ClipboardX11Test, TheOwnerSleepsWhileNobodyAsksAndTakesTheNextOfferAtOnce) {
  auto clip = system_clipboard();
  ASSERT_TRUE(clip);
  take_back(*clip);
  // The thread's name as the system keeps it (fifteen characters).
  const std::string owner = std::string("orvane-roam-clipboard").substr(0, 15);
  const auto before = times_run(owner);
  ASSERT_TRUE(before) << "no clipboard owner thread";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto after = times_run(owner);
  ASSERT_TRUE(after);
  // It woke every tenth of a second to look for work: ten times here.
  EXPECT_LE(*after - *before, 1) << "the clipboard owner woke while nothing happened";
  take_back(*clip);
  EXPECT_EQ(clip->read("UTF8_STRING"), "done");
}

TEST(ClipboardX11Test, ReadClipboardReturnsXclipsTextAndPng) {
  auto clip = system_clipboard();
  ASSERT_TRUE(clip);
  testkit::TempDir dir;
  ASSERT_EQ(std::system("printf 'h\\303\\251llo' | xclip -selection clipboard -i"), 0);
  EXPECT_TRUE(testkit::wait_for([&] { return !clip->owns(); }));
  ClipboardContents contents;
  EXPECT_TRUE(testkit::wait_for([&] {
    contents = clipboard_read(*clip);
    return contents.text.has_value();
  }));
  EXPECT_EQ(contents.text, "h\xC3\xA9llo");
  EXPECT_FALSE(contents.image);
  const std::vector<std::uint8_t> rgba(64 * 64 * 4, 0x7F);
  const auto png = pixels::encode_png(rgba, 64, 64).value();
  const auto file = dir.path() / "p.png";
  std::ofstream(file, std::ios::binary) << png;
  ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i '" + file.string() + "'").c_str()), 0);
  EXPECT_TRUE(testkit::wait_for([&] {
    contents = clipboard_read(*clip);
    return contents.image.has_value();
  }));
  ASSERT_TRUE(contents.image);
  EXPECT_EQ(*contents.image, "data:image/png;base64," + base::base64_encode(png));
  take_back(*clip);
  EXPECT_TRUE(clip->owns());
  EXPECT_EQ(clip->read("UTF8_STRING"), "done");
}

}  // namespace
}  // namespace orvane::local_input
