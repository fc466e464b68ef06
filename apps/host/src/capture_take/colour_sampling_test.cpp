// The pages' colour sampling over the made-up sampler window.
#include "capture_take/colour_sampling.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "capture_shot/sampler.hpp"

namespace orvane::capture_take {
namespace {

using platform::SamplerEvent;
using Kind = platform::SamplerEvent::Kind;

platform::DesktopPicture red_desktop() {
  platform::DesktopPicture d;
  d.width = 64;
  d.height = 48;
  d.bgrx.assign(std::size_t(64) * 48 * 4, 0);
  for (std::size_t i = 0; i < d.bgrx.size(); i += 4) d.bgrx[i + 2] = 255;
  return d;
}

SamplerEvent sampler_event(Kind kind, int button = 0) {
  SamplerEvent e;
  e.kind = kind;
  e.at = {10, 10};
  e.button = button;
  return e;
}

ColourSampling::Run on(platform::MemorySamplerWindow& window) {
  return [&window](const std::function<bool()>& stopped) {
    capture_shot::SamplerOptions options;
    options.stopped = stopped;
    return capture_shot::run_colour_sampler(window, options);
  };
}

TEST(ColourSamplingTest, OneRunAtATimeAndARunStillGoingEndsWithNothing) {
  platform::MemorySamplerWindow window(red_desktop());
  auto sampling = std::make_unique<ColourSampling>();
  std::promise<std::optional<std::string>> first;
  ASSERT_TRUE(sampling->start([&](std::optional<std::string> c) { first.set_value(c); }, on(window)));
  window.post(sampler_event(Kind::shown));
  window.post(sampler_event(Kind::pressed, 1));
  EXPECT_EQ(first.get_future().get(), "#ff0000");

  // A second run waits for a click; a third is refused meanwhile.
  platform::MemorySamplerWindow idle(red_desktop());
  std::promise<std::optional<std::string>> second;
  ASSERT_TRUE(sampling->start([&](std::optional<std::string> c) { second.set_value(c); }, on(idle)));
  bool third_called = false;
  EXPECT_FALSE(sampling->start([&](std::optional<std::string>) { third_called = true; }, on(idle)));
  sampling.reset();  // the Hub going away ends the waiting run
  EXPECT_EQ(second.get_future().get(), std::nullopt);
  EXPECT_FALSE(third_called);
}

}  // namespace
}  // namespace orvane::capture_take
