#include "recording/armed.hpp"

namespace orvane::recording {

std::uint64_t ArmedRecording::arm(std::string source_id, std::optional<Region> region,
                                  bool open_editor) {
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  std::lock_guard lock(mu_);
  spec_ = ArmedSpec{std::move(source_id), region, generation, 3, open_editor};
  return generation;
}

ArmedTick ArmedRecording::tick(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (!spec_ || spec_->generation != generation) return {};
  const std::uint32_t left = spec_->countdown;
  spec_->countdown = left > 0 ? left - 1 : 0;
  if (left >= 2) return ArmedTick{ArmedTick::Kind::counting, {}, std::nullopt, false};
  ArmedTick fire{ArmedTick::Kind::fire, std::move(spec_->source_id), spec_->region,
                 spec_->open_editor};
  spec_.reset();
  return fire;
}

bool ArmedRecording::take() {
  std::lock_guard lock(mu_);
  const bool was = spec_.has_value();
  spec_.reset();
  return was;
}

std::optional<std::pair<std::string, std::optional<Region>>> ArmedRecording::current() const {
  std::lock_guard lock(mu_);
  if (!spec_) return std::nullopt;
  return std::pair{spec_->source_id, spec_->region};
}

std::optional<std::uint32_t> ArmedRecording::is_armed() const {
  std::lock_guard lock(mu_);
  if (!spec_) return std::nullopt;
  return spec_->countdown;
}

}  // namespace orvane::recording
