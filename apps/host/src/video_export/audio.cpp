#include "video_export/audio.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "captures/channel_wav.hpp"
#include "orvane/base/log.hpp"

namespace orvane::video_export {

namespace {

constexpr std::uint64_t kChunk = 384000;  // one second of 48 kHz stereo float

std::uint64_t frames_of(double secs) {
  const double f = secs * 48000.0;
  if (!(f > 0)) return 0;
  if (f >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()) / 8)
    return std::numeric_limits<std::uint64_t>::max() / 8;
  return static_cast<std::uint64_t>(f);
}

void free_bytes(gpointer p) {
  delete static_cast<std::vector<std::uint8_t>*>(p);
}

}  // namespace

Status prepare_channel_sources(GstElement* pipeline, std::size_t channels) {
  for (std::size_t i = 0; i < channels; ++i) {
    const std::string name = "ch" + std::to_string(i);
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
    if (!e) return fail("export pipeline has no appsrc " + name);
    if (!GST_IS_APP_SRC(e)) {
      gst_object_unref(e);
      return fail(name + " is not an appsrc");
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "rate",
                                        G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, "layout",
                                        G_TYPE_STRING, "interleaved", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(e), caps);
    gst_caps_unref(caps);
    gst_object_unref(e);
  }
  return {};
}

bool push_pcm_buffer(GstElement* appsrc, std::uint64_t& running_ns,
                     std::vector<std::uint8_t> bytes) {
  const std::uint64_t frames = bytes.size() / 8;
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GstBuffer* buf = gst_buffer_new_wrapped_full(GstMemoryFlags(0), owned->data(), owned->size(), 0,
                                               owned->size(), owned, free_bytes);
  const std::uint64_t duration = frames * 1000000000ULL / 48000ULL;
  GST_BUFFER_PTS(buf) = running_ns;
  GST_BUFFER_DURATION(buf) = duration;
  running_ns += duration;
  return gst_app_src_push_buffer(GST_APP_SRC(appsrc), buf) == GST_FLOW_OK;
}

Status feed_export_channel(GstElement* appsrc, const ExportAudioChannel& c,
                           std::uint64_t& running_ns) {
  auto where = captures::read_recording_wav(c.path);
  if (!where.ok()) return where.error();
  std::ifstream in(c.path, std::ios::binary);
  if (!in) return fail(c.path.string() + ": " + std::strerror(errno));
  const std::uint64_t length = where.value().length;
  const std::uint64_t skip = std::min(length, frames_of(std::max(-c.offset_secs, 0.0)) * 8);
  in.seekg(static_cast<std::streamoff>(where.value().offset + skip));
  if (!in) return fail("seeking in " + c.path.string());
  const std::optional<std::uint64_t> limit =
      c.limit ? std::optional(frames_of(std::max(*c.limit, 0.0)) * 8) : std::nullopt;
  std::uint64_t sent = 0;
  const auto cut = [&](std::uint64_t chunk) {
    if (!limit) return chunk;
    const std::uint64_t left = *limit > sent ? *limit - sent : 0;
    return std::min(chunk, left) / 8 * 8;
  };
  for (std::uint64_t silence = frames_of(std::max(c.offset_secs, 0.0)) * 8; silence > 0;) {
    const std::uint64_t chunk = cut(std::min(silence, kChunk));
    if (chunk == 0) return {};
    if (!push_pcm_buffer(appsrc, running_ns, std::vector<std::uint8_t>(chunk, 0))) return {};
    sent += chunk;
    silence -= chunk;
  }
  const float g = static_cast<float>(std::min(std::max(c.gain, 0.0), 4.0));
  const bool scale = std::abs(c.gain - 1.0) >= 2.22e-16;
  for (std::uint64_t remaining = length - skip; remaining > 0;) {
    const std::uint64_t chunk = cut(std::min(remaining, kChunk));
    if (chunk == 0) return {};
    std::vector<std::uint8_t> bytes(chunk);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(chunk));
    if (static_cast<std::uint64_t>(in.gcount()) != chunk) {
      if (in.eof()) return fail("failed to fill whole buffer");
      return fail("reading " + c.path.string());
    }
    if (scale) {
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        float s;
        std::memcpy(&s, bytes.data() + i, 4);
        s = std::min(std::max(s * g, -1.0f), 1.0f);
        std::memcpy(bytes.data() + i, &s, 4);
      }
    }
    if (!push_pcm_buffer(appsrc, running_ns, std::move(bytes))) return {};
    sent += chunk;
    remaining -= chunk;
  }
  return {};
}

void run_export_channel_feeder(const ExportAudioChannel& channel, GstElement* appsrc) {
  const auto start = static_cast<std::uint64_t>(std::llround(std::max(channel.at_secs, 0.0) * 1e9));
  std::uint64_t running = start;
  try {
    if (auto st = feed_export_channel(appsrc, channel, running); !st.ok())
      log::warn(kExportLog, "export: audio channel {} not fully fed: {}", channel.path.string(),
                st.error().text());
  } catch (const std::exception& e) {
    log::warn(kExportLog, "export: audio channel {} not fully fed: {}", channel.path.string(),
              e.what());
  }
  if (running == start) push_pcm_buffer(appsrc, running, std::vector<std::uint8_t>(19200, 0));
  gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
}

}  // namespace orvane::video_export
