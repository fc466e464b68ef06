// Takes a crash left in ".pending": a fragmented MP4 of complete and cut-short pieces becomes a
// capture of what is complete, with its sound; what cannot be recovered is moved aside.
#include "captures/recover.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "captures/listing.hpp"
#include "captures/test_support.hpp"

namespace orvane::captures {
namespace {

using testing::TempDir;

std::string u32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string box(const std::string& type, const std::string& payload) {
  return u32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
std::string full_box(const std::string& type, std::uint32_t flags, const std::string& payload) {
  return box(type, u32(flags) + payload);
}

// A fragmented MP4 as the recorder writes it: one 640×480 video track at 90 kHz, then
// `fragments` pieces of 15 frames of 1/30 s each; the last one is cut off in its data
// when `cut` is set.
std::string fragmented_mp4(int fragments, bool cut) {
  std::string tkhd = u32(0) + u32(0) + u32(1) + u32(0) + u32(0) + std::string(8, '\0') +
                     std::string(8, '\0') + std::string(36, '\0') + u32(640u << 16) +
                     u32(480u << 16);
  std::string mdhd = u32(0) + u32(0) + u32(90000) + u32(0) + u32(0);
  std::string hdlr = u32(0) + "vide" + std::string(12, '\0') + "video" + '\0';
  std::string trak = box("trak", full_box("tkhd", 3, tkhd) +
                                     box("mdia", full_box("mdhd", 0, mdhd) +
                                                     full_box("hdlr", 0, hdlr)));
  std::string trex = u32(1) + u32(1) + u32(3000) + u32(0) + u32(0);
  std::string moov = box("moov", full_box("mvhd", 0, std::string(96, '\0')) + trak +
                                     box("mvex", full_box("trex", 0, trex)));
  std::string out = box("ftyp", "iso6" + u32(0) + "iso6");
  out += moov;
  for (int f = 0; f < fragments; ++f) {
    std::string trun = u32(15);
    for (int i = 0; i < 15; ++i) trun += u32(3000) + u32(100);
    std::string traf = box("traf", full_box("tfhd", 0x020000, u32(1)) +
                                       full_box("tfdt", 0, u32(f * 15 * 3000)) +
                                       full_box("trun", 0x300, trun));
    out += box("moof", full_box("mfhd", 0, u32(f + 1)) + traf);
    std::string mdat = box("mdat", std::string(1500, char('a' + f)));
    if (cut && f == fragments - 1) mdat.resize(mdat.size() / 2);
    out += mdat;
  }
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(CrashedTakes, Mp4FactsCountOnlyCompletePieces) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<double> duration;
  };
  const std::string whole = fragmented_mp4(4, false);
  const std::vector<Case> cases = {
      {"four whole pieces", whole, 2.0},
      {"the last piece cut short", fragmented_mp4(4, true), 1.5},
      {"no piece yet", fragmented_mp4(0, false), std::nullopt},
      {"the header only", whole.substr(0, 40), std::nullopt},
      {"not an MP4", std::string(4000, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "take.mp4";
    write(p, c.bytes);
    const auto facts = read_mp4_facts(p);
    ASSERT_EQ(facts.has_value(), c.duration.has_value());
    if (!facts) continue;
    EXPECT_EQ(facts->width, 640u);
    EXPECT_EQ(facts->height, 480u);
    EXPECT_DOUBLE_EQ(facts->duration_secs, *c.duration);
    EXPECT_LE(facts->complete_bytes, c.bytes.size());
    EXPECT_EQ(read_mp4_facts(p)->complete_bytes, facts->complete_bytes);
  }
  write(dir / "take.mp4", whole);
  EXPECT_EQ(read_mp4_facts(dir / "take.mp4")->complete_bytes, whole.size());
}

TEST(CrashedTakes, AnInterruptedTakeBecomesACaptureAndTheRestIsMovedAside) {
  TempDir data;
  const fs::path pending = data / "captures" / ".pending";
  {
    auto first = testing::open_store(data.path());  // makes the folders
  }
  const std::string stem = "recording-20260909-090909-abc12";
  write(pending / (stem + ".mp4"), fragmented_mp4(3, true));
  // A sound channel the crash left with its lengths unset.
  std::string wav = "RIFF" + std::string(4, '\xff') + "WAVE";
  write(pending / (stem + ".mic.wav"), wav);
  // The room the take kept for its save: nothing of it, removed.
  write(pending / (stem + ".reserve"), std::string(4096, '\0'));
  write(pending / "recording-20260909-091000-def34.mp4", std::string(3000, 'x'));
  write(pending / "capture-20260909-091100-ghi56.png", "not finished");
  fs::create_directories(pending / "x.new.saving");

  // Another opening of the library while this one is open finds nothing to recover.
  auto store = testing::open_store(data.path());
  {
    auto second = testing::open_store(data.path());
    EXPECT_TRUE(second.take_crash_leftovers().empty());
  }
  const auto leftovers = store.take_crash_leftovers();
  EXPECT_EQ(leftovers.size(), 5u);
  EXPECT_TRUE(store.take_crash_leftovers().empty()) << "answered once";

  const auto recovered = recover_crashed_takes(store, leftovers);
  ASSERT_EQ(recovered.size(), 1u);
  auto record = get_capture(store, recovered[0]);
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_EQ(record->media_type, MediaType::video);
  auto listed = list_captures(store);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, recovered[0]);

  // .pending holds none of it now; what could not be recovered is kept, out in the open.
  for (const auto& e : fs::directory_iterator(pending)) {
    EXPECT_EQ(e.path().extension(), ".saving") << e.path();
  }
  const fs::path aside = unrecovered_dir(store);
  EXPECT_EQ(aside, data / "unrecovered-captures");
  EXPECT_TRUE(fs::exists(aside / "recording-20260909-091000-def34.mp4"));
  EXPECT_TRUE(fs::exists(aside / "capture-20260909-091100-ghi56.png"));
  EXPECT_FALSE(fs::exists(aside / (stem + ".mp4")));
  EXPECT_FALSE(fs::exists(aside / (stem + ".reserve")));
}

}  // namespace
}  // namespace orvane::captures
