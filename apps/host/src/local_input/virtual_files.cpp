#include "local_input/virtual_files.hpp"

#include <algorithm>
#include <limits>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"

namespace orvane::local_input {
namespace {

void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  for (char32_t c : base::utf8_code_points(utf8).value_or(std::u32string{})) {
    if (c > 0xFFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

std::string file_group_descriptor(const std::vector<OfferedBlob>& blobs) {
  std::string out(4 + 592 * blobs.size(), '\0');
  put32(out, 0, static_cast<std::uint32_t>(blobs.size()));
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const std::size_t at = 4 + 592 * i;
    put32(out, at, 0x4044);
    put32(out, at + 36, 0x80);
    put32(out, at + 64, static_cast<std::uint32_t>(blobs[i].size >> 32));
    put32(out, at + 68, static_cast<std::uint32_t>(blobs[i].size & 0xFFFFFFFF));
    const auto name = utf16_of(blobs[i].path);
    for (std::size_t k = 0; k < name.size() && k < 259; ++k) {
      out[at + 72 + 2 * k] = static_cast<char>(name[k] & 0xFF);
      out[at + 72 + 2 * k + 1] = static_cast<char>(name[k] >> 8);
    }
  }
  return out;
}

std::string preferred_drop_effect() { return std::string("\x01\x00\x00\x00", 4); }

std::string file_list_block(const std::vector<std::filesystem::path>& paths) {
  std::string out(20, '\0');
  put32(out, 0, 20);
  put32(out, 16, 1);
  for (const auto& p : paths) {
    for (char16_t u : utf16_of(p.string())) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
    out.append(2, '\0');
  }
  out.append(2, '\0');
  return out;
}

Result<std::size_t> ContentStream::read_at(std::uint64_t offset, char* buffer, std::size_t length) {
  if (!tracker_) return reader_->read_at(offset, buffer, length);
  tracker_->in_flight++;
  auto r = reader_->read_at(offset, buffer, length);
  {
    std::lock_guard lock(tracker_->mu);
    tracker_->last = std::chrono::steady_clock::now();
  }
  tracker_->in_flight--;
  return r;
}

DataResult ContentStream::read(char* buffer, std::size_t count, std::size_t* read_out) {
  if (buffer == nullptr) return DataResult::no_pointer;
  std::lock_guard lock(mu_);
  auto n = read_at(position_, buffer, count);
  if (!n.ok()) {
    log::warn("orvane::desk", "roam: a streaming paste stopped ({})", n.error().text());
    return DataResult::failed;
  }
  position_ += n.value();
  if (read_out != nullptr) *read_out = n.value();
  return n.value() == count ? DataResult::ok : DataResult::short_read;
}

DataResult ContentStream::seek(std::int64_t move, int origin, std::uint64_t* position_out) {
  std::lock_guard lock(mu_);
  std::uint64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    base = reader_->size();
  } else if (origin != 0) {
    return DataResult::invalid_arg;
  }
  std::uint64_t next = 0;
  if (move < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-(move + 1)) + 1;
    if (back > base) return DataResult::invalid_arg;
    next = base - back;
  } else {
    const auto fwd = static_cast<std::uint64_t>(move);
    next = fwd > std::numeric_limits<std::uint64_t>::max() - base
               ? std::numeric_limits<std::uint64_t>::max()
               : base + fwd;
  }
  position_ = next;
  if (position_out != nullptr) *position_out = next;
  return DataResult::ok;
}

DataResult ContentStream::copy_to(const Sink& sink, std::uint64_t count, std::uint64_t* read_out,
                                  std::uint64_t* written_out) {
  if (!sink) return DataResult::no_pointer;
  const std::size_t size =
      static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(count, 1 << 20)));
  std::string buf(size, '\0');
  std::uint64_t total = 0;
  std::lock_guard lock(mu_);
  while (total < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - total, size));
    auto n = read_at(position_, buf.data(), want);
    if (!n.ok()) return DataResult::failed;
    position_ += n.value();
    if (n.value() == 0) break;
    if (!sink(buf.data(), n.value())) return DataResult::failed;
    total += n.value();
  }
  if (read_out != nullptr) *read_out = total;
  if (written_out != nullptr) *written_out = total;
  return DataResult::ok;
}

std::unique_ptr<ContentStream> ContentStream::clone() {
  std::lock_guard lock(mu_);
  auto copy = std::make_unique<ContentStream>(reader_, tracker_);
  copy->position_ = position_;
  return copy;
}

std::uint64_t ContentStream::position() {
  std::lock_guard lock(mu_);
  return position_;
}

std::shared_ptr<VirtualFiles> VirtualFiles::streamed_paste(std::vector<OfferedBlob> blobs,
                                                           OpenReader open_reader) {
  auto v = std::shared_ptr<VirtualFiles>(new VirtualFiles());
  v->blobs_ = std::move(blobs);
  v->open_reader_ = std::move(open_reader);
  v->formats_ = {VirtualFormat::file_group_descriptor, VirtualFormat::file_contents,
                 VirtualFormat::preferred_drop_effect};
  return v;
}

std::shared_ptr<VirtualFiles> VirtualFiles::dragged_files(std::vector<OfferedBlob> blobs,
                                                          FetchFile fetch, OpenReader open_reader,
                                                          std::filesystem::path staging) {
  auto v = streamed_paste(std::move(blobs), std::move(open_reader));
  v->dragged_ = true;
  v->fetch_ = std::move(fetch);
  v->staging_ = std::move(staging);
  std::uint64_t total = 0;
  for (const auto& b : v->blobs_) total += b.size;
  if (total <= kStreamedPasteThreshold) {
    v->formats_ = {VirtualFormat::file_group_descriptor, VirtualFormat::file_contents,
                   VirtualFormat::file_list, VirtualFormat::preferred_drop_effect};
  }
  v->staged_.resize(v->blobs_.size());
  v->readers_.resize(v->blobs_.size());
  return v;
}

DataResult VirtualFiles::query(std::optional<VirtualFormat> format) const {
  if (!format) return DataResult::bad_format;
  return std::find(formats_.begin(), formats_.end(), *format) != formats_.end()
             ? DataResult::ok
             : DataResult::bad_format;
}

DataAnswer VirtualFiles::get(std::optional<VirtualFormat> format, std::uint32_t media,
                             std::int64_t index) {
  DataAnswer a;
  if (!format) return a;  // unexpected
  if (query(format) != DataResult::ok) {
    a.result = DataResult::bad_format;
    return a;
  }
  const bool memory = (media & kMediumMemory) != 0, stream = (media & kMediumStream) != 0;
  switch (*format) {
    case VirtualFormat::file_group_descriptor:
    case VirtualFormat::preferred_drop_effect:
      if (!memory) {
        a.result = DataResult::bad_medium;
        return a;
      }
      a.bytes = *format == VirtualFormat::file_group_descriptor ? file_group_descriptor(blobs_)
                                                                : preferred_drop_effect();
      a.result = DataResult::ok;
      return a;
    case VirtualFormat::file_contents: {
      if (!stream) {
        a.result = DataResult::bad_medium;
        return a;
      }
      if (index < 0 || (!dragged_ && static_cast<std::uint64_t>(index) >= blobs_.size())) {
        a.result = DataResult::bad_index;
        return a;
      }
      if (static_cast<std::uint64_t>(index) >= blobs_.size() || !open_reader_) return a;
      const auto i = static_cast<std::size_t>(index);
      std::shared_ptr<PositionalReader> reader;
      if (dragged_) {
        std::lock_guard lock(mu_);
        if (!readers_[i]) readers_[i] = open_reader_(blobs_[i]);
        reader = readers_[i];
      } else {
        reader = open_reader_(blobs_[i]);  // each request its own reader
      }
      if (!reader) return a;
      a.stream = std::make_unique<ContentStream>(reader, dragged_ ? tracker_ : nullptr);
      a.result = DataResult::ok;
      return a;
    }
    case VirtualFormat::file_list: {
      if (!memory) {
        a.result = DataResult::bad_medium;
        return a;
      }
      std::vector<std::filesystem::path> paths;
      for (std::size_t i = 0; i < blobs_.size(); ++i) {
        {
          std::lock_guard lock(mu_);
          if (staged_[i]) {
            paths.push_back(*staged_[i]);
            continue;
          }
        }
        if (!fetch_) return a;
        tracker_->in_flight++;
        auto file = fetch_(blobs_[i]);
        {
          std::lock_guard lock(tracker_->mu);
          tracker_->last = std::chrono::steady_clock::now();
        }
        tracker_->in_flight--;
        if (!file) return a;
        auto staged = stage_fetched_blob(*file, blobs_[i].path, staging_ / blobs_[i].hash);
        if (!staged) return a;
        std::lock_guard lock(mu_);
        staged_[i] = staged;
        paths.push_back(*staged);
      }
      a.bytes = file_list_block(paths);
      a.result = DataResult::ok;
      return a;
    }
  }
  return a;
}

}  // namespace orvane::local_input
