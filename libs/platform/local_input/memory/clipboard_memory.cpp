#include <cstring>

#include "platform/local_input/clipboard.hpp"

namespace orvane::platform {

namespace {
class BytesContent : public ClipboardContent {
 public:
  explicit BytesContent(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
};
}  // namespace

std::shared_ptr<ClipboardContent> content_of_bytes(std::string bytes) {
  return std::make_shared<BytesContent>(std::move(bytes));
}

std::optional<std::string> read_all(ClipboardContent& content) {
  std::string out;
  const std::uint64_t size = content.size();
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30)));
  char buf[65536];
  for (;;) {
    auto n = content.read_at(out.size(), buf, sizeof buf);
    if (!n.ok()) return std::nullopt;
    if (n.value() == 0) break;
    out.append(buf, n.value());
  }
  return out;
}

void MemorySystemClipboard::set_foreign(std::map<std::string, std::string> contents) {
  std::lock_guard lock(mu_);
  foreign_ = std::move(contents);
  own_.reset();
}

void MemorySystemClipboard::fail_offers(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

Status MemorySystemClipboard::offer(ClipboardOffer offer) {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return fail(failure_);
  own_ = std::move(offer);
  foreign_.clear();
  return {};
}

bool MemorySystemClipboard::owns() {
  std::lock_guard lock(mu_);
  return own_.has_value();
}

std::optional<std::vector<std::string>> MemorySystemClipboard::targets() {
  std::lock_guard lock(mu_);
  if (own_) return own_->targets;
  if (foreign_.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& [t, bytes] : foreign_) out.push_back(t);
  return out;
}

std::optional<std::string> MemorySystemClipboard::read(const std::string& target) {
  std::unique_lock lock(mu_);
  if (own_) {
    auto render = own_->render;
    bool listed = false;
    for (const auto& t : own_->targets) listed = listed || t == target;
    lock.unlock();
    if (!listed || !render) return std::nullopt;
    auto content = render(target);
    if (!content) return std::nullopt;
    return read_all(*content);
  }
  auto it = foreign_.find(target);
  if (it == foreign_.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane::platform
