#include "framing/live_preview.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/chrono.h>

#include "framing/compose.hpp"
#include "framing/effects.hpp"
#include "framing/painter_cache.hpp"
#include "framing/preview.hpp"
#include "orvane/framing/tree.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/pixels/pixels.hpp"

namespace orvane::framing {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using BytesAnswer = Result<Bytes>;

struct FramingEnvelope {
  FramingPreviewJob job;
  std::promise<BytesAnswer> answer;
};
struct PluginEnvelope {
  PluginPreviewJob job;
  std::promise<BytesAnswer> answer;
};
struct EditEnvelope {
  EditFramingJob job;
  std::promise<EditFramingAnswer> answer;
};
using NotesAnswer = Result<std::vector<plugin_api::PluginNote>>;
struct NotesJob {
  std::string lane;  // empty: asks of notes are never superseded
  json::Value spec;
};
struct NotesEnvelope {
  NotesJob job;
  std::promise<NotesAnswer> answer;
};
using Envelope = std::variant<FramingEnvelope, PluginEnvelope, EditEnvelope, NotesEnvelope>;

const std::string& lane_of(const Envelope& e) {
  return std::visit([](const auto& v) -> const std::string& { return v.job.lane; }, e);
}

struct PreviewState {
  std::string fingerprint;
  std::optional<Clock::time_point> checked;
  LevelPaintCache level_cache;
  std::optional<std::pair<Clock::time_point, std::optional<std::filesystem::path>>> desktop;
  std::unique_ptr<FramingWorkspace> workspace = default_framing_workspace();
  PictureCache pictures;
  std::uint32_t threads = 4;
};

PreviewState new_preview_state() {
  PreviewState s;
  s.threads = std::min(base::usable_cores(), 8u);
  return s;
}

void renew_painters(PreviewState& s) {
  s.workspace = default_framing_workspace();
  reset_painter_slot();
  s.level_cache.entries.clear();
}

void refresh_preview_workspace(PreviewState& s) {
  const auto now = Clock::now();
  if (s.checked && now - *s.checked < std::chrono::seconds(2)) return;
  std::string fingerprint = plugins_fingerprint();
  if (fingerprint != s.fingerprint) renew_painters(s);
  s.fingerprint = std::move(fingerprint);
  s.checked = now;
}

std::optional<std::filesystem::path> cached_desktop_picture(PreviewState& s) {
  const auto now = Clock::now();
  if (!s.desktop || now - s.desktop->first >= std::chrono::seconds(5)) {
    s.desktop = std::pair{now, desktop_ground_picture()};
  }
  return s.desktop->second;
}

FramingPictures load_preview_pictures(PreviewState& s, const FramingTree& tree,
                                      const FramingLayout& layout, FramingWorkspace& workspace) {
  return load_framing_pictures(
      tree, layout, [&] { return cached_desktop_picture(s); }, workspace,
      [&](const std::filesystem::path& path, double side) {
        return cached_ground_picture(s.pictures, path, side);
      });
}

Bytes size_header(std::uint32_t w, std::uint32_t h, std::size_t pixels = 0) {
  Bytes out(8 + pixels);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(w >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  }
  return out;
}

std::optional<FrameMoment> moment_of(const std::optional<PreviewMomentIn>& m) {
  if (!m) return std::nullopt;
  FrameMoment out;
  out.t = m->t;
  out.pointer = m->pointer.value_or(json::Value());
  return out;
}

BytesAnswer serve_framing_preview(PreviewState& s, const FramingPreviewJob& job) {
  const auto started = Clock::now();
  refresh_preview_workspace(s);
  FramingWorkspace& ws = *s.workspace;
  const FramingTree tree = read_framing_tree(job.spec);
  const FramingLayout layout =
      lay_out_framing(tree, std::max(job.width, 1u), std::max(job.height, 1u), job.scale, 1, ws);
  if (!framed_size_allowed(layout.width, layout.height)) {
    return fail(ErrorKind::invalid_input,
                fmt::format("the framed preview would be {}x{}, larger than allowed",
                            saturate_u32(layout.width), saturate_u32(layout.height)));
  }
  const FramingPictures pictures = load_preview_pictures(s, tree, layout, ws);
  const std::uint32_t w = saturate_u32(layout.width), h = saturate_u32(layout.height);
  const std::optional<FrameMoment> moment = moment_of(job.moment);
  if (layout.levels.empty()) return size_header(w, h);
  if (layout.levels.size() == 1) {
    const FramingLevel& level = layout.levels.front();
    const std::uint32_t lw = saturate_u32(level.width), lh = saturate_u32(level.height);
    if (!framed_size_allowed(lw, lh)) {
      return fail(ErrorKind::invalid_input, "the framed preview would be larger than allowed");
    }
    canvas::Canvas2d canvas = canvas::Canvas2d::new_raster_canvas_rgba(
        static_cast<std::int32_t>(std::max(lw, 1u)), static_cast<std::int32_t>(std::max(lh, 1u)));
    const FramingPaint paint{&tree, &pictures, &ws, moment};
    canvas.begin_recording();
    if (job.pass == PreviewPass::back) {
      paint_framing_back(canvas, level, paint);
    } else {
      paint_framing_front(canvas, level, paint);
    }
    canvas.end_recording(s.threads);
    const std::uint32_t cw = static_cast<std::uint32_t>(canvas.width());
    const std::uint32_t ch = static_cast<std::uint32_t>(canvas.height());
    Bytes out = size_header(cw, ch, std::size_t(cw) * ch * 4);
    if (!canvas.read_rgba_into(std::span(out).subspan(8))) {
      return fail("the pass did not read back");
    }
    bool visible = false;
    for (std::size_t i = 8 + 3; i < out.size() && !visible; i += 4) visible = out[i] != 0;
    if (!visible) out.resize(8);
    log::trace(kPreviewLog, "framing: previewed {} at {}x{} in {}",
               job.pass == PreviewPass::back ? "Back" : "Front", cw, ch,
               std::chrono::duration<double, std::milli>(Clock::now() - started));
    return out;
  }
  if (job.pass == PreviewPass::back) return size_header(w, h);
  const PaintedFraming painted = paint_laid_out_framing(job.spec, tree, layout, moment,
                                                        std::nullopt, ws, pictures, false, nullptr);
  const std::uint32_t pw = std::max(job.width, 1u), ph = std::max(job.height, 1u);
  const auto over = [&](std::uint8_t v) {
    Bytes ground(std::size_t(pw) * ph * 4, v);
    for (std::size_t i = 3; i < ground.size(); i += 4) ground[i] = 255;
    return compose_framing(painted, std::move(ground), pw, ph, nullptr, std::nullopt);
  };
  const Picture black = over(0), white = over(255);
  Bytes out = size_header(black.width, black.height);
  const Bytes straight = pixels::alpha_from_black_and_white(black.pixels, white.pixels);
  out.insert(out.end(), straight.begin(), straight.end());
  log::trace(kPreviewLog, "framing: previewed {} runs at {}x{} in {}", layout.levels.size(),
             black.width, black.height,
             std::chrono::duration<double, std::milli>(Clock::now() - started));
  return out;
}

BytesAnswer serve_plugin_preview(PreviewState& s, const PluginPreviewJob& job) {
  refresh_preview_workspace(s);
  SamplePreviewJob sample{job.time, job.spec, std::max(job.box_width, 1u),
                          std::max(job.box_height, 1u)};
  return render_sample_framing_preview(
      sample, *s.workspace, default_plugin_folders(),
      [&](const FramingTree& tree, const FramingLayout& layout, FramingWorkspace& ws) {
        return load_preview_pictures(s, tree, layout, ws);
      });
}

EditFramingAnswer serve_edit_framing(PreviewState& s, const EditFramingJob& job) {
  refresh_preview_workspace(s);
  FramingWorkspace& ws = *s.workspace;
  EditFramingAnswer answer;
  answer.kind = EditFramingAnswer::Kind::painted;
  const FramingTree tree = read_framing_tree(job.spec);
  if (tree.is_bare()) {
    answer.painted = std::make_shared<const PaintedFraming>();
    return answer;
  }
  const FramingLayout layout = lay_out_framing(tree, job.width, job.height, job.scale, 1, ws);
  if (!framed_size_allowed(layout.width, layout.height)) {
    answer.kind = EditFramingAnswer::Kind::failed;
    answer.error = fmt::format("the framed picture would be {}x{}, larger than allowed",
                               saturate_u32(layout.width), saturate_u32(layout.height));
    return answer;
  }
  const std::optional<FrameMoment> moment = still_moment(tree, layout, job.pointer, ws);
  const FramingPictures pictures = load_preview_pictures(s, tree, layout, ws);
  answer.painted = std::make_shared<const PaintedFraming>(
      paint_laid_out_framing(job.spec, tree, layout, moment, default_plugin_folders(), ws, pictures,
                             true, &s.level_cache));
  return answer;
}

// The notes of the layers that the framing names as frames, preset grounds or effects: the
// workspace's and the effects'. A layer's notes carry its plugin's id and "frames/<item>",
// "grounds/<item>" or "surfaces/<item>".
NotesAnswer serve_preview_notes(PreviewState& s, const NotesJob& job) {
  const FramingTree tree = read_framing_tree(job.spec);
  std::vector<std::string> named;
  for (std::string_view id : framing_plugin_ids(tree)) {
    const std::size_t slash = id.find('/');
    if (slash == std::string_view::npos) continue;
    for (const char* kind : {"frames/", "grounds/", "surfaces/"}) {
      named.push_back(std::string(id.substr(0, slash)) + "\n" + kind + std::string(id.substr(slash + 1)));
    }
  }
  std::vector<plugin_api::PluginNote> out;
  const auto keep = [&](const std::vector<plugin_api::PluginNote>& notes) {
    for (const auto& note : notes) {
      if (std::find(named.begin(), named.end(), note.layer + "\n" + note.label) != named.end()) {
        out.push_back(note);
      }
    }
  };
  if (s.workspace) keep(s.workspace->notes().entries());
  keep(effect_notes());
  return out;
}

template <class Answer>
void answer_contained(PreviewState& s, std::promise<Answer>& promise,
                      const std::function<Answer()>& serve, const std::function<Answer()>& panic) {
  std::optional<Answer> out;
  try {
    out.emplace(serve());
  } catch (...) {
    s.workspace.reset();
    renew_painters(s);
    out.emplace(panic());
  }
  promise.set_value(std::move(*out));
}

void serve(PreviewState& s, Envelope& e) {
  if (auto* f = std::get_if<FramingEnvelope>(&e)) {
    answer_contained<BytesAnswer>(
        s, f->answer, [&] { return serve_framing_preview(s, f->job); },
        [] { return BytesAnswer(fail(std::string(kPreviewPanicked))); });
  } else if (auto* p = std::get_if<PluginEnvelope>(&e)) {
    answer_contained<BytesAnswer>(
        s, p->answer, [&] { return serve_plugin_preview(s, p->job); },
        [] { return BytesAnswer(fail(std::string(kPreviewPanicked))); });
  } else if (auto* n = std::get_if<NotesEnvelope>(&e)) {
    answer_contained<NotesAnswer>(
        s, n->answer, [&] { return serve_preview_notes(s, n->job); },
        [] { return NotesAnswer(fail(std::string(kPreviewPanicked))); });
  } else {
    auto& edit = std::get<EditEnvelope>(e);
    answer_contained<EditFramingAnswer>(
        s, edit.answer, [&] { return serve_edit_framing(s, edit.job); },
        [] {
          return EditFramingAnswer{EditFramingAnswer::Kind::failed, nullptr,
                                   std::string(kPreviewPanicked)};
        });
  }
}

void supersede(Envelope& e) {
  if (auto* f = std::get_if<FramingEnvelope>(&e)) {
    f->answer.set_value(Bytes{});
  } else if (auto* p = std::get_if<PluginEnvelope>(&e)) {
    p->answer.set_value(Bytes{});
  } else if (auto* n = std::get_if<NotesEnvelope>(&e)) {
    n->answer.set_value(std::vector<plugin_api::PluginNote>{});
  } else {
    std::get<EditEnvelope>(e).answer.set_value(
        EditFramingAnswer{EditFramingAnswer::Kind::superseded, nullptr, {}});
  }
}

struct PreviewThread {
  base::Queue<Envelope> queue;
  std::mutex hold_mu;
  std::condition_variable hold_cv;
  bool held = false;
  bool holding_one = false;  // a job taken and waiting for the hold to end
  std::thread thread;
  bool running = false;

  ~PreviewThread() {
    queue.close();
    {
      std::lock_guard lock(hold_mu);
      held = false;
    }
    hold_cv.notify_all();
    if (thread.joinable()) thread.join();
  }

  void loop() {
    PreviewState state = new_preview_state();
    for (;;) {
      std::optional<Envelope> first = queue.pop();
      if (!first) return;
      {
        std::unique_lock lock(hold_mu);
        holding_one = true;
        hold_cv.wait(lock, [&] { return !held; });
        holding_one = false;
      }
      std::vector<Envelope> batch;
      batch.push_back(std::move(*first));
      while (auto more = queue.try_pop()) batch.push_back(std::move(*more));
      std::map<std::string, std::size_t, std::less<>> last;
      for (std::size_t i = 0; i < batch.size(); ++i) last[lane_of(batch[i])] = i;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!std::holds_alternative<NotesEnvelope>(batch[i]) && last[lane_of(batch[i])] != i) {
          supersede(batch[i]);
        } else {
          serve(state, batch[i]);
        }
      }
    }
  }
};

PreviewThread* framing_preview_sender() {
  static PreviewThread preview;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      preview.thread = base::spawn_named("framing-preview", [] { preview.loop(); });
      preview.running = true;
    } catch (const std::system_error& e) {
      log::error(kPreviewLog, "framing: no thread for the preview ({})", e.what());
    }
  });
  return preview.running ? &preview : nullptr;
}

template <class Answer, class Env, class Job>
std::optional<Answer> send(Job job) {
  PreviewThread* preview = framing_preview_sender();
  if (!preview) return std::nullopt;
  Env envelope{std::move(job), {}};
  std::future<Answer> answer = envelope.answer.get_future();
  if (!preview->queue.push(Envelope(std::move(envelope)))) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> request_framing_preview(FramingPreviewJob job) {
  auto answer = send<BytesAnswer, FramingEnvelope>(std::move(job));
  if (!answer) return fail(ErrorKind::unavailable, std::string(kPreviewNotRunning));
  return std::move(*answer);
}

Result<std::vector<std::uint8_t>> request_plugin_preview(PluginPreviewJob job) {
  auto answer = send<BytesAnswer, PluginEnvelope>(std::move(job));
  if (!answer) return fail(ErrorKind::unavailable, std::string(kPreviewNotRunning));
  return std::move(*answer);
}

EditFramingAnswer request_edit_framing(EditFramingJob job) {
  auto answer = send<EditFramingAnswer, EditEnvelope>(std::move(job));
  if (!answer) {
    return EditFramingAnswer{EditFramingAnswer::Kind::failed, nullptr,
                             std::string(kPreviewNotRunning)};
  }
  return std::move(*answer);
}

Result<std::vector<plugin_api::PluginNote>> request_preview_notes(json::Value spec) {
  auto answer = send<NotesAnswer, NotesEnvelope>(NotesJob{{}, std::move(spec)});
  if (!answer) return fail(ErrorKind::unavailable, std::string(kPreviewNotRunning));
  return std::move(*answer);
}

void hold_framing_preview(bool hold) {
  PreviewThread* preview = framing_preview_sender();
  if (!preview) return;
  {
    std::lock_guard lock(preview->hold_mu);
    preview->held = hold;
  }
  preview->hold_cv.notify_all();
}

std::size_t framing_preview_waiting() {
  PreviewThread* preview = framing_preview_sender();
  if (!preview) return 0;
  std::lock_guard lock(preview->hold_mu);
  return preview->queue.size() + (preview->holding_one ? 1 : 0);
}

}  // namespace orvane::framing
