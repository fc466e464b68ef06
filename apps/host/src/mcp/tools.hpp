// The agent tools: the catalogue of definitions that tools/list answers, the tools/call
// dispatcher with its argument readers and answer forms, the capture resources under
// "orvane://capture/", and the small pure helpers they share (tile grids, crops, the capture
// artifact, virtual monitor modes, the permission gate's texts).
//
// `call_tool` and `read_capture_resource` block (screen grabs, tree walks, file work,
// commands): the endpoint runs them on its blocking pools, never on a task of the runtime.
// Waits for the operator are not theirs: the endpoint awaits the permission gate and the
// answer to a connection request itself, holding no thread, and hands the body a caller
// whose gate has passed. Beast stays out of this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::captures {
struct CaptureRecord;
class CaptureStore;
}
namespace orvane::capture_edit {
struct TextPass;
struct CaptureGrab;
}  // namespace orvane::capture_edit
namespace orvane::platform::ax {
struct AxTreeEntry;
enum class Unread : std::uint8_t;
}

namespace orvane::mcp {

// ---- the catalogue ----

// The sixteen definitions {name, description, inputSchema} in catalogue order, built anew
// on every call.
json::Value tool_definitions();
// The definitions whose name is not hidden, order kept.
json::Value listed_tools(const std::set<std::string>& hidden);

// ---- one call ----

// The authenticated agent of a request.
struct ToolCaller {
  std::string client_id;   // its OAuth client id
  std::string session_id;  // its MCP session id
  bool peer_loopback = false;
  // Set by the endpoint once it has awaited the tool's permission gate. Without it a gated
  // tool checks the gate once, without waiting: an unanswered ask refuses at once.
  bool gate_passed = false;
};

// Runs one tools/call: a tool result (the JSON-RPC result as it stands) or an error text.
// Blocking.
Result<json::Value> call_tool(const std::shared_ptr<hub::Hub>& hub, const std::string& name,
                              const json::Value& arguments, const ToolCaller& caller);

// ---- answer forms ----
json::Value text_content(std::string text);
// {"content": [text item of the value written with two-space indentation]}.
json::Value json_text_result(const json::Value& value);

// ---- argument readers (absent keys, null values and non-object arguments as the tool
// tables say) ----
Result<std::optional<std::string>> read_optional_string(const json::Value& args,
                                                        std::string_view key);
// Milliseconds; 120000 when absent or null.
Result<double> read_timeout_ms(const json::Value& args);
// Seconds; none when absent or null.
Result<std::optional<double>> read_duration_secs(const json::Value& args);
struct NormRegion {
  double x = 0, y = 0, width = 0, height = 0;
};
// An object {x, y, width, height} or an array of four numbers; anything else is none.
std::optional<NormRegion> read_region(const json::Value& args);
Result<std::string> read_window_or_display(const json::Value& args);
enum class Detail { automatic, high };
Result<Detail> parse_detail(const json::Value& args);
// The source id argument, or the primary display's id.
Result<std::string> read_source_or_primary(const json::Value& args, hub::Hub& hub);

// ---- tiles and crops ----
inline constexpr std::uint32_t kImageCap = 1568;
inline constexpr std::uint32_t kTileBase = 1504;
inline constexpr std::uint32_t kTileOverlap = 64;
inline constexpr std::uint32_t kWordMargin = 96;

struct TileGrid {
  std::uint32_t cols = 0, rows = 0, tile_width = 0, tile_height = 0;
};
struct PixelBox {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct CroppedPicture {
  std::string png;
  PixelBox box;
};
std::optional<TileGrid> tile_grid(std::uint32_t width, std::uint32_t height);
// The rectangle of one tile of the grid.
PixelBox tile_box(const TileGrid& grid, std::uint32_t width, std::uint32_t height,
                  std::uint32_t col, std::uint32_t row);
Result<CroppedPicture> cut_tile(const std::string& path, std::uint32_t col, std::uint32_t row);
Result<CroppedPicture> crop_around_text(const std::string& path,
                                        const capture_edit::TextPass& pass,
                                        const std::string& text);
// Whole files are read up to this size; a larger one fails "reading <path>: too large to
// send whole".
inline constexpr std::uintmax_t kWholeReadLimit = 256ull * 1024 * 1024;
Result<std::string> read_whole_file(const std::string& path);

// ---- capture resources ----
struct CaptureUri {
  enum class Form { whole, text, tile, around };
  std::string id;
  Form form = Form::whole;
  std::uint32_t col = 0, row = 0;
  std::string text;  // around: the decoded words
};
Result<CaptureUri> parse_capture_uri(std::string_view uri);
// One resource item for resources/read, or the error text. Blocking.
Result<json::Value> read_capture_resource(const std::string& uri, hub::Hub& hub);

// ---- capture artifacts ----
struct ShotSize {
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};
// The frame size and scale a capture's sidecar keeps; none without a readable one.
std::optional<ShotSize> recorded_shot_size(const captures::CaptureStore& store,
                                           std::string_view id);
json::Value capture_artifact(const captures::CaptureRecord& record);
json::Value capture_tool_result(const captures::CaptureRecord& record,
                                const std::optional<ShotSize>& shot, bool list_tiles);

// ---- virtual monitor modes ----
struct MonitorMode {
  double refresh = 60.0;
  std::uint32_t width = 0, height = 0;
};
struct VirtualMonitorSpec {
  std::vector<MonitorMode> modes;
  std::string name;
  double physical_width_mm = 0, physical_height_mm = 0;
  std::uint32_t preferred_width = 0, preferred_height = 0;
};
// None when the size is out of range.
std::optional<VirtualMonitorSpec> source_size_ladder(double width, double height, double scale);

// ---- the permission gate ----
enum class GateResource : std::uint8_t { terminal, record };
struct GateAsk {
  GateResource resource = GateResource::terminal;
  std::string activity;  // the words after "the operator declined "
};
// The gate a tool passes before its body, from the arguments the tool reads before it (the
// first of their errors fails): none for a tool without one, or a recording without camera
// or sound.
Result<std::optional<GateAsk>> tool_gate(hub::Hub& hub, const std::string& name,
                                         const json::Value& args);
// The gate's first step: pass when allowed, the refusal when denied or unavailable; none
// when the operator has been asked and the answer is to be awaited.
std::optional<Status> ask_agent_permission(hub::Hub& hub, const ToolCaller& caller,
                                           const GateAsk& ask);
// One poll of the agent's permission: pass, a refusal, or none while it is still ask and the
// wait has not `expired` (then the no-answer refusal).
std::optional<Status> poll_agent_permission(hub::Hub& hub, const ToolCaller& caller,
                                            const GateAsk& ask, bool expired);
// How long the gate and a connection request wait for the operator.
inline constexpr std::chrono::seconds kOperatorWait{300};
inline constexpr std::chrono::milliseconds kGatePoll{500};

// ---- a connection request's wait for the operator ----

// The one answer to a pending request: the operator's yes or no, or none when the wait ended
// without one. The first answer counts; a waiter is called once, on the answering thread.
using OperatorAnswer = base::AnswerSlot<std::optional<bool>>;

// request_client_connection in its steps: the checks and the raised request (no wait), then
// the link once the operator's answer (if one was asked for) is in.
struct ConnectionPlan;
struct PlannedConnection {
  std::shared_ptr<ConnectionPlan> plan;
  std::shared_ptr<OperatorAnswer> answer;  // none when no one is asked
};
Result<PlannedConnection> plan_client_connection(hub::Hub& hub, const json::Value& args,
                                                 const ToolCaller& caller);
// Withdraws the request the plan raised, then answers the link or the refusal.
Result<json::Value> finish_client_connection(hub::Hub& hub, const ConnectionPlan& plan,
                                             std::optional<bool> answer);

// ---- what the running program lends the tools (start-up fills them) ----
namespace slots {
using PrimaryDisplay = std::function<std::optional<std::string>()>;
using GrabSource = std::function<Result<capture_edit::CaptureGrab>(const std::string& source)>;
using ReadAxTree =
    std::function<std::shared_ptr<const platform::ax::AxTreeEntry>(const std::string& source)>;
// The "display:N" holding the point (0, 0); unfilled: the first display at origin 0, 0.
extern wiring::Slot<PrimaryDisplay> primary_display;
// The grab of a source with its scene and ink; unfilled: "screen grabs aren't available".
extern wiring::Slot<GrabSource> grab_source;
// The shared tree cache's reading of a source; unfilled: nothing can be read.
extern wiring::Slot<ReadAxTree> read_ax_tree;
// Why a source's tree could not be read; unfilled: the cause is not known.
using ExplainAxTree = std::function<platform::ax::Unread(const std::string& source)>;
extern wiring::Slot<ExplainAxTree> explain_ax_tree;
// Notes that an agent reads window trees, so that the arrangement watcher runs and a change
// of the windows makes the cached trees stale; unfilled: nothing watches the arrangement.
extern wiring::Slot<std::function<void()>> poke_arrangement_watcher;
}  // namespace slots

}  // namespace orvane::mcp
