// The system clipboard (the CLIPBOARD selection). All of the program's writes go through
// one owner, started on the first offer and kept for the rest of the process: a thread
// of its own ("orvane-roam-clipboard") with its own X connection and hidden window. An
// offer announces targets only; a target's bytes are produced when an application asks,
// on a serving thread per request, so a render that waits for a fetch holds nothing
// else up. Large contents go in INCR chunks, read from the content as they are sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

// One target's bytes: a size and reads at an offset (a count of 0 is the end).
class ClipboardContent {
 public:
  virtual ~ClipboardContent() = default;
  virtual std::uint64_t size() = 0;
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) = 0;
};

// Bytes held in memory as content.
std::shared_ptr<ClipboardContent> content_of_bytes(std::string bytes);

struct ClipboardOffer {
  std::vector<std::string> targets;  // in the order they are announced
  // The content of one of the targets, or none when it cannot be produced. May block.
  std::function<std::shared_ptr<ClipboardContent>(const std::string& target)> render;
};

class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  // Puts the offer on the clipboard, waiting at most 2 s for the owner. Fails with "this
  // machine has no clipboard owner window", "the clipboard owner did not answer" or "the
  // clipboard would not take a promise".
  virtual Status offer(ClipboardOffer offer) = 0;
  // Whether the program's last offer is still on the clipboard.
  virtual bool owns() = 0;
  // The targets on the clipboard; none when nothing owns it or the owner did not answer.
  virtual std::optional<std::vector<std::string>> targets() = 0;
  // All bytes of one target; the program's own offer is read from the owner directly.
  virtual std::optional<std::string> read(const std::string& target) = 0;
};

// The process's clipboard on the display named by DISPLAY.
Result<std::shared_ptr<SystemClipboard>> x11_system_clipboard();

// A clipboard in memory: the program's offers, or another program's contents set by a
// test.
class MemorySystemClipboard : public SystemClipboard {
 public:
  // Another program's contents, by target.
  void set_foreign(std::map<std::string, std::string> contents);
  void fail_offers(std::string text);
  Status offer(ClipboardOffer offer) override;
  bool owns() override;
  std::optional<std::vector<std::string>> targets() override;
  std::optional<std::string> read(const std::string& target) override;

 private:
  std::mutex mu_;
  std::optional<ClipboardOffer> own_;
  std::map<std::string, std::string> foreign_;
  std::string failure_;
};

// Reads a whole content.
std::optional<std::string> read_all(ClipboardContent& content);

}  // namespace orvane::platform
