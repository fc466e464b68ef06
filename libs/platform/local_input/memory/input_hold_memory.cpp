#include <mutex>

#include "platform/local_input/input_hold.hpp"

namespace orvane::platform {

struct MemoryInputHolder::Shared {
  mutable std::mutex mu;
  bool fail = false;
  std::uint64_t generation = 0;
  HoldSink sink;
  std::function<bool()> active;
};

namespace {
class MemoryHold : public InputHold {
 public:
  MemoryHold(std::shared_ptr<MemoryInputHolder::Shared> s, std::uint64_t gen)
      : shared_(std::move(s)), gen_(gen) {}
  ~MemoryHold() override;

 private:
  std::shared_ptr<MemoryInputHolder::Shared> shared_;
  std::uint64_t gen_;
};
}  // namespace

MemoryHold::~MemoryHold() {
  std::lock_guard lock(shared_->mu);
  if (shared_->generation == gen_) {
    shared_->sink = nullptr;
    shared_->active = nullptr;
  }
}

MemoryInputHolder::MemoryInputHolder() : shared_(std::make_shared<Shared>()) {}
MemoryInputHolder::~MemoryInputHolder() = default;

void MemoryInputHolder::fail_holds(bool fail) {
  std::lock_guard lock(shared_->mu);
  shared_->fail = fail;
}

std::optional<int> MemoryInputHolder::push(const HoldRecord& record) {
  HoldSink sink;
  std::function<bool()> active;
  {
    std::lock_guard lock(shared_->mu);
    sink = shared_->sink;
    active = shared_->active;
  }
  if (!sink || !active || !active()) return std::nullopt;
  return sink(record);
}

bool MemoryInputHolder::held() const {
  std::lock_guard lock(shared_->mu);
  return shared_->sink != nullptr && shared_->active && shared_->active();
}

Result<std::unique_ptr<InputHold>> MemoryInputHolder::hold(HoldSink sink,
                                                           std::function<bool()> active) {
  std::lock_guard lock(shared_->mu);
  if (shared_->fail) return fail("the input could not be held");
  shared_->sink = std::move(sink);
  shared_->active = std::move(active);
  return std::unique_ptr<InputHold>(std::make_unique<MemoryHold>(shared_, ++shared_->generation));
}

}  // namespace orvane::platform
