#include "captures/recover.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "captures/ids.hpp"
#include "captures/video.hpp"
#include "orvane/base/log.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kRecoverLog = "orvane::captures::recover";
// A box we read whole (moov, moof) is small; anything larger is not a recording of ours.
constexpr std::uint64_t kMaxReadBox = 64ull << 20;

std::uint32_t mp4_u32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
std::uint64_t mp4_u64(const unsigned char* p) {
  return (std::uint64_t(mp4_u32(p)) << 32) | mp4_u32(p + 4);
}

struct Mp4Box {
  std::string type;
  std::uint64_t start = 0;    // of the header
  std::uint64_t payload = 0;  // offset of the payload
  std::uint64_t end = 0;      // one past the box
};

// The boxes of [from, to) in `data`.
std::vector<Mp4Box> mp4_boxes_in(const std::string& data, std::uint64_t from, std::uint64_t to) {
  std::vector<Mp4Box> out;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::uint64_t at = from;
  while (at + 8 <= to) {
    std::uint64_t size = mp4_u32(p + at);
    Mp4Box b{std::string(data.data() + at + 4, 4), at, at + 8, 0};
    if (size == 1) {
      if (at + 16 > to) break;
      size = mp4_u64(p + at + 8);
      b.payload = at + 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < b.payload - at || at + size > to) break;
    b.end = at + size;
    out.push_back(b);
    at = b.end;
  }
  return out;
}

const Mp4Box* find_box(const std::vector<Mp4Box>& boxes, std::string_view type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

struct Mp4Track {
  std::uint32_t id = 0;
  bool video = false;
  std::uint32_t width = 0, height = 0;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;  // in the media time scale, from mdhd (unfragmented files)
  std::uint32_t default_duration = 0;  // from trex
};

std::map<std::uint32_t, Mp4Track> read_moov(const std::string& moov) {
  const auto* p = reinterpret_cast<const unsigned char*>(moov.data());
  std::map<std::uint32_t, Mp4Track> tracks;
  const auto top = mp4_boxes_in(moov, 0, moov.size());
  for (const auto& trak : top) {
    if (trak.type != "trak") continue;
    Mp4Track t;
    const auto in_trak = mp4_boxes_in(moov, trak.payload, trak.end);
    if (const Mp4Box* tkhd = find_box(in_trak, "tkhd"); tkhd && tkhd->end - tkhd->payload >= 84) {
      const std::uint8_t version = p[tkhd->payload];
      const std::uint64_t id_at = tkhd->payload + (version == 1 ? 20 : 12);
      if (id_at + 4 <= tkhd->end) t.id = mp4_u32(p + id_at);
      t.width = mp4_u32(p + tkhd->end - 8) >> 16;
      t.height = mp4_u32(p + tkhd->end - 4) >> 16;
    }
    if (const Mp4Box* mdia = find_box(in_trak, "mdia")) {
      const auto in_mdia = mp4_boxes_in(moov, mdia->payload, mdia->end);
      if (const Mp4Box* mdhd = find_box(in_mdia, "mdhd")) {
        const std::uint8_t version = p[mdhd->payload];
        if (version == 1 && mdhd->payload + 32 <= mdhd->end) {
          t.timescale = mp4_u32(p + mdhd->payload + 20);
          t.duration = mp4_u64(p + mdhd->payload + 24);
        } else if (mdhd->payload + 20 <= mdhd->end) {
          t.timescale = mp4_u32(p + mdhd->payload + 12);
          t.duration = mp4_u32(p + mdhd->payload + 16);
        }
      }
      if (const Mp4Box* hdlr = find_box(in_mdia, "hdlr"); hdlr && hdlr->payload + 12 <= hdlr->end) {
        t.video = std::memcmp(moov.data() + hdlr->payload + 8, "vide", 4) == 0;
      }
    }
    tracks[t.id] = t;
  }
  if (const Mp4Box* mvex = find_box(top, "mvex")) {
    for (const auto& trex : mp4_boxes_in(moov, mvex->payload, mvex->end)) {
      if (trex.type != "trex" || trex.payload + 24 > trex.end) continue;
      const std::uint32_t id = mp4_u32(p + trex.payload + 4);
      if (auto it = tracks.find(id); it != tracks.end())
        it->second.default_duration = mp4_u32(p + trex.payload + 12);
    }
  }
  return tracks;
}

// The end, in media time, of the samples a fragment holds for each track.
void read_moof(const std::string& moof, std::map<std::uint32_t, Mp4Track>& tracks,
               std::map<std::uint32_t, std::uint64_t>& ends) {
  const auto* p = reinterpret_cast<const unsigned char*>(moof.data());
  for (const auto& traf : mp4_boxes_in(moof, 0, moof.size())) {
    if (traf.type != "traf") continue;
    const auto in_traf = mp4_boxes_in(moof, traf.payload, traf.end);
    const Mp4Box* tfhd = find_box(in_traf, "tfhd");
    if (!tfhd || tfhd->payload + 8 > tfhd->end) continue;
    const std::uint32_t flags = mp4_u32(p + tfhd->payload) & 0xffffff;
    const std::uint32_t id = mp4_u32(p + tfhd->payload + 4);
    auto track = tracks.find(id);
    if (track == tracks.end()) continue;
    std::uint32_t default_duration = track->second.default_duration;
    std::uint64_t at = tfhd->payload + 8;
    if (flags & 0x01) at += 8;
    if (flags & 0x02) at += 4;
    if ((flags & 0x08) && at + 4 <= tfhd->end) default_duration = mp4_u32(p + at);
    std::uint64_t time = ends.count(id) ? ends[id] : 0;
    if (const Mp4Box* tfdt = find_box(in_traf, "tfdt"); tfdt && tfdt->payload + 8 <= tfdt->end) {
      time = p[tfdt->payload] == 1 && tfdt->payload + 12 <= tfdt->end ? mp4_u64(p + tfdt->payload + 4)
                                                                      : mp4_u32(p + tfdt->payload + 4);
    }
    for (const auto& trun : in_traf) {
      if (trun.type != "trun" || trun.payload + 8 > trun.end) continue;
      const std::uint32_t tflags = mp4_u32(p + trun.payload) & 0xffffff;
      const std::uint32_t count = mp4_u32(p + trun.payload + 4);
      std::uint64_t s = trun.payload + 8;
      if (tflags & 0x01) s += 4;
      if (tflags & 0x04) s += 4;
      const std::uint64_t per = ((tflags & 0x100) ? 4 : 0) + ((tflags & 0x200) ? 4 : 0) +
                                ((tflags & 0x400) ? 4 : 0) + ((tflags & 0x800) ? 4 : 0);
      for (std::uint32_t i = 0; i < count; ++i, s += per) {
        if (s + per > trun.end) break;
        time += (tflags & 0x100) ? mp4_u32(p + s) : default_duration;
      }
    }
    ends[id] = std::max(ends.count(id) ? ends[id] : 0, time);
  }
}

std::optional<std::string> read_file_span(std::ifstream& in, std::uint64_t from, std::uint64_t n) {
  if (n > kMaxReadBox) return std::nullopt;
  std::string out(n, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  if (!in.read(out.data(), static_cast<std::streamsize>(n))) return std::nullopt;
  return out;
}

// Moves `path` into the unrecovered folder; answers where it went.
std::optional<fs::path> move_out_of_staging(const CaptureStore& store, const fs::path& path) {
  std::error_code ec;
  const fs::path dir = unrecovered_dir(store);
  fs::create_directories(dir, ec);
  fs::path target = dir / path.filename();
  for (int n = 2; fs::exists(target, ec); ++n) {
    target = dir / (path.stem().string() + "-" + std::to_string(n) + path.extension().string());
  }
  fs::rename(path, target, ec);
  if (ec) {
    log::warn(kRecoverLog, "{} could not be moved out of the library's staging folder: {}",
              path.string(), ec.message());
    return std::nullopt;
  }
  return target;
}

// "recording-YYYYMMDD-HHMMSS-<tag>" → the time it names.
std::optional<base::SystemTime> take_start(std::string_view stem) {
  constexpr std::string_view prefix = "recording-";
  if (stem.substr(0, prefix.size()) != prefix || stem.size() < prefix.size() + 15) {
    return std::nullopt;
  }
  const std::string t(stem.substr(prefix.size(), 15));
  std::tm tm{};
  if (::strptime(t.c_str(), "%Y%m%d-%H%M%S", &tm) == nullptr) return std::nullopt;
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

}  // namespace

std::optional<Mp4Facts> read_mp4_facts(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::map<std::uint32_t, Mp4Track> tracks;
  std::map<std::uint32_t, std::uint64_t> ends;
  std::map<std::uint32_t, std::uint64_t> complete_ends;
  bool have_moov = false;
  bool fragmented = false;
  std::uint64_t complete = 0;
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    auto head = read_file_span(in, at, std::min<std::uint64_t>(16, size - at));
    if (!head) break;
    const auto* p = reinterpret_cast<const unsigned char*>(head->data());
    std::uint64_t box = mp4_u32(p);
    std::uint64_t header = 8;
    if (box == 1) {
      if (head->size() < 16) break;
      box = mp4_u64(p + 8);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    const std::string type(head->data() + 4, 4);
    if (box < header || at + box > size) break;  // cut short by the crash
    if (type == "moov") {
      auto moov = read_file_span(in, at + header, box - header);
      if (!moov) return std::nullopt;
      tracks = read_moov(*moov);
      have_moov = true;
    } else if (type == "moof" && have_moov) {
      auto moof = read_file_span(in, at + header, box - header);
      if (!moof) break;
      fragmented = true;
      read_moof(*moof, tracks, ends);
    } else if (type == "mdat" && fragmented) {
      // A fragment counts once its data is all there.
      complete_ends = ends;
    }
    at += box;
    if (type != "moof") complete = at;
  }
  if (!have_moov) return std::nullopt;
  for (const auto& [id, t] : tracks) {
    if (!t.video || t.timescale == 0 || t.width == 0 || t.height == 0) continue;
    Mp4Facts facts;
    facts.width = t.width;
    facts.height = t.height;
    const std::uint64_t end = fragmented ? (complete_ends.count(id) ? complete_ends.at(id) : 0)
                                         : t.duration;
    facts.duration_secs = static_cast<double>(end) / t.timescale;
    facts.complete_bytes = complete;
    if (facts.duration_secs <= 0) return std::nullopt;
    return facts;
  }
  return std::nullopt;
}

fs::path take_reserve_path(const fs::path& take) {
  fs::path p = take;
  p.replace_extension(".reserve");
  return p;
}

fs::path unrecovered_dir(const CaptureStore& store) {
  return store.root().parent_path() / "unrecovered-captures";
}

std::vector<std::string> recover_crashed_takes(const CaptureStore& store,
                                               const std::vector<fs::path>& files) {
  std::vector<std::string> recovered;
  // The takes first, each with the sound channels beside it.
  std::vector<fs::path> rest;
  std::vector<fs::path> takes;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    const std::string stem = f.stem().string();
    const bool take = name.rfind("recording-", 0) == 0 && f.extension() == ".mp4" &&
                      stem.find('.') == std::string::npos;
    (take ? takes : rest).push_back(f);
  }
  std::error_code ec;
  for (const auto& video : takes) {
    if (!fs::exists(video, ec)) continue;
    const std::string stem = video.stem().string();
    std::vector<fs::path> companions;
    for (const auto& f : rest) {
      if (f.filename().string().rfind(stem + ".", 0) == 0) companions.push_back(f);
    }
    std::optional<Mp4Facts> facts = read_mp4_facts(video);
    std::optional<std::string> saved_id;
    if (facts) {
      // A piece the crash cut short is no part of the video.
      if (fs::file_size(video, ec) > facts->complete_bytes && !ec) {
        (void)::truncate(video.c_str(), static_cast<off_t>(facts->complete_bytes));
      }
      RecordingSummary summary;
      const auto written = fs::last_write_time(video, ec);
      summary.started_at = take_start(stem).value_or(
          ec ? std::chrono::system_clock::now()
             : std::chrono::file_clock::to_sys(written) -
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(facts->duration_secs)));
      summary.width = facts->width;
      summary.height = facts->height;
      summary.duration_secs = facts->duration_secs;
      summary.time_map = {TimeSegment{0, facts->duration_secs, {capture_edit::Span::Kind::play, 0}}};
      for (const auto& c : companions) {
        const std::string n = c.filename().string();
        if (n == stem + ".mic.wav") {
          summary.audio_channels.push_back({c, 0, AudioChannelKind::microphone});
        } else if (n == stem + ".sys.wav") {
          summary.audio_channels.push_back({c, 0, AudioChannelKind::system});
        }
      }
      auto saved = save_recording_capture(store, video, std::nullopt, summary);
      if (saved.ok()) {
        saved_id = saved->record.id;
        log::warn(kRecoverLog,
                  "a recording that the program's end interrupted was saved as capture {} "
                  "({:.1f} s)",
                  *saved_id, facts->duration_secs);
        recovered.push_back(*saved_id);
      } else {
        log::warn(kRecoverLog, "an interrupted recording {} could not be saved: {}",
                  video.string(), saved.error_text());
      }
    }
    if (!saved_id) {
      if (auto moved = move_out_of_staging(store, video)) {
        log::warn(kRecoverLog,
                  "an interrupted recording holds no playable video; it was moved to {}",
                  moved->string());
      }
    }
    // Channels the save took are gone from .pending; what is left goes aside below.
  }
  for (const auto& f : rest) {
    if (!fs::exists(f, ec)) continue;
    // A take's reserved room holds nothing of it.
    if (f.extension() == ".reserve") {
      fs::remove(f, ec);
      continue;
    }
    if (auto moved = move_out_of_staging(store, f)) {
      log::warn(kRecoverLog,
                "{} was left in the library's staging folder by an earlier run and could not "
                "be recovered; it was moved to {}",
                f.filename().string(), moved->string());
    }
  }
  return recovered;
}

}  // namespace orvane::captures
