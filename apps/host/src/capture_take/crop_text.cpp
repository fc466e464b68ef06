#include "capture_take/crop_text.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "capture_take/crop_surface.hpp"
#include "capture_take/text_boxes.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "hud/pending_capture.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::capture_take {

namespace {
constexpr const char* kCropTextLog = "orvane::commands::capture_take";
}  // namespace

void read_backdrop_text(platform::shell::Shell& shell, const std::string& source,
                        const std::filesystem::path& backdrop, std::uint32_t width,
                        std::uint32_t height, std::uint64_t generation) {
  auto bytes = base::read_file(backdrop);
  if (!bytes.ok()) {
    log::warn(kCropTextLog, "code source: the backdrop for {} could not be read back", source);
    return;
  }
  auto lines = platform::ocr::ocr_image_file(*bytes);
  if (!lines.ok()) {
    log::warn(kCropTextLog, "code source: reading {} failed: {}", source, lines.error_text());
    return;
  }
  const double w = std::max<std::uint32_t>(1, width);
  const double h = std::max<std::uint32_t>(1, height);
  json::Value boxes = json::Value::array();
  for (const auto& line : platform::ocr::in_reading_order(std::move(lines).value())) {
    if (line.id.empty() || !(line.bbox[2] > 0.002 * w) || !(line.bbox[3] > 0.002 * h)) continue;
    CropTextBox box{line.id, line.text,
                    {line.bbox[0] / w, line.bbox[1] / h, line.bbox[2] / w, line.bbox[3] / h},
                    false};
    boxes.push_back(to_json(box));
  }
  log::info(kCropTextLog, "code source: {} recognized line(s) on {}", boxes.size(), source);
  emit_crop_boxes(shell, source, generation, false, boxes);
}

void CropTextReadings::start(std::function<void()> job) {
  std::lock_guard lock(mu_);
  // Readings that ended are joined now.
  std::erase_if(running_, [](const Running& r) { return r.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  running_.push_back({base::OwnedThread("crop-text", [job = std::move(job), done](
                                                          const base::CancelToken&) {
                        // Below normal priority: the crop page stays responsive.
                        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)),
                                            10);
                        job();
                        done->store(true);
                      }),
                      done});
}

void start_crop_text_reading(commands::SharedState& app, const std::string& source) {
  auto pending = app.get(commands::shared::pending_capture);
  auto hub = app.get(commands::shared::hub);
  auto shell = crop_shell(app);
  if (!pending || !hub || !shell) return;
  auto image = pending->image_for_source(source);
  if (!image) return;
  const std::uint64_t generation = crop_generation();
  hub->area<CropTextReadings>().start([shell, source, image = *image, generation] {
    read_backdrop_text(*shell, source, image.path, image.width, image.height, generation);
  });
}

}  // namespace orvane::capture_take
