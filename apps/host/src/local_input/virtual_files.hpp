// Files that live on another machine, described as virtual files: a file group
// descriptor naming each file with its size, and one content stream per file read from
// the peer while the target copies it. Two data objects exist: the streamed paste (a
// clipboard above 64 MiB) and the dragged files (a drag from another machine, which can
// also hand over its blobs as a plain file list when they total at most 64 MiB). This
// system has no reader of these objects on X11; they are kept portable, with the result
// codes of the data-object contract.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local_input/clipboard.hpp"

namespace orvane::local_input {

// The result codes of the data-object contract.
enum class DataResult : std::uint8_t {
  ok,               // S_OK
  short_read,       // S_FALSE
  failed,           // E_FAIL
  unexpected,       // E_UNEXPECTED
  invalid_arg,      // E_INVALIDARG
  no_pointer,       // E_POINTER
  not_impl,         // E_NOTIMPL
  bad_format,       // DV_E_FORMATETC
  bad_medium,       // DV_E_TYMED
  bad_index,        // DV_E_LINDEX
  access_denied,    // STG_E_ACCESSDENIED
  invalid_function, // STG_E_INVALIDFUNCTION
};

enum class VirtualFormat : std::uint8_t {
  file_group_descriptor = 0,
  file_contents = 1,
  file_list = 2,
  preferred_drop_effect = 3,
};

// Requested storage media.
inline constexpr std::uint32_t kMediumMemory = 1;  // TYMED_HGLOBAL
inline constexpr std::uint32_t kMediumStream = 4;  // TYMED_ISTREAM

// The descriptor block: a 32-bit count, then one 592-byte entry per blob.
std::string file_group_descriptor(const std::vector<OfferedBlob>& blobs);
// One 32-bit value, 1 (copy).
std::string preferred_drop_effect();
// The list of staged paths: a 20-byte header, then each path as UTF-16 with a zero unit,
// then one more zero unit.
std::string file_list_block(const std::vector<std::filesystem::path>& paths);

struct ReadTracker {
  std::atomic<std::uint32_t> in_flight{0};
  std::mutex mu;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

class ContentStream {
 public:
  explicit ContentStream(std::shared_ptr<PositionalReader> reader,
                         std::shared_ptr<ReadTracker> tracker = nullptr)
      : reader_(std::move(reader)), tracker_(std::move(tracker)) {}

  // ok when `count` bytes came, short_read when fewer; failed (count untouched) on a
  // reader error.
  DataResult read(char* buffer, std::size_t count, std::size_t* read_out);
  // origin 0 set, 1 current, 2 end.
  DataResult seek(std::int64_t move, int origin, std::uint64_t* position_out);
  using Sink = std::function<bool(const char* data, std::size_t n)>;
  DataResult copy_to(const Sink& sink, std::uint64_t count, std::uint64_t* read_out,
                     std::uint64_t* written_out);
  std::uint64_t stat_size() { return reader_->size(); }
  std::unique_ptr<ContentStream> clone();
  std::uint64_t position();

 private:
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length);
  std::shared_ptr<PositionalReader> reader_;
  std::shared_ptr<ReadTracker> tracker_;
  std::mutex mu_;
  std::uint64_t position_ = 0;
};

// What GetData answers: a result, and the bytes or the stream on success.
struct DataAnswer {
  DataResult result = DataResult::unexpected;
  std::string bytes;
  std::unique_ptr<ContentStream> stream;
};

class VirtualFiles {
 public:
  // The streamed paste: formats 0, 1, 3.
  static std::shared_ptr<VirtualFiles> streamed_paste(std::vector<OfferedBlob> blobs,
                                                      OpenReader open_reader);
  // The dragged files: formats 0, 1, 2, 3 up to 64 MiB in all, else 0, 1, 3.
  static std::shared_ptr<VirtualFiles> dragged_files(std::vector<OfferedBlob> blobs,
                                                     FetchFile fetch, OpenReader open_reader,
                                                     std::filesystem::path staging);

  const std::vector<VirtualFormat>& formats() const { return formats_; }
  DataResult query(std::optional<VirtualFormat> format) const;
  // `format` none: a request without a description; `index` the file for contents.
  DataAnswer get(std::optional<VirtualFormat> format, std::uint32_t media, std::int64_t index);
  const std::shared_ptr<ReadTracker>& tracker() const { return tracker_; }

  bool async_mode = false;
  bool in_operation = false;

 private:
  bool dragged_ = false;
  std::vector<OfferedBlob> blobs_;
  std::vector<VirtualFormat> formats_;
  FetchFile fetch_;
  OpenReader open_reader_;
  std::filesystem::path staging_;
  std::mutex mu_;
  std::vector<std::optional<std::filesystem::path>> staged_;
  std::vector<std::shared_ptr<PositionalReader>> readers_;
  std::shared_ptr<ReadTracker> tracker_ = std::make_shared<ReadTracker>();
};

}  // namespace orvane::local_input
