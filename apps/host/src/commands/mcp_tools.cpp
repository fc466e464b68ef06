#include "commands/mcp_tools.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace orvane::commands {

namespace {

struct ToolText {
  std::string_view name;
  std::string_view title;
  std::string_view summary;
};

constexpr std::array<ToolText, 16> kTools{{
    {"list_sources", "List sources", "List the displays and windows available to capture."},
    {"capture_screenshot", "Capture screenshot", "Grab a PNG of a display or a specific window."},
    {"window_ax_tree", "Accessibility tree",
     "Read the Accessibility tree of a shared window, or of every window on a screen."},
    {"list_client_connection_options", "List client connection options",
     "List the shared sources, enabled interfaces, and opening modes an agent client session "
     "could use."},
    {"request_client_connection", "Request client connection",
     "Ask the operator to approve a short-lived client session."},
    {"start_recording", "Start recording", "Begin recording a display or window to an .mp4."},
    {"stop_recording", "Stop recording", "Finalize the current recording and return its metadata."},
    {"pause_recording", "Pause recording", "Pause the current recording."},
    {"resume_recording", "Resume recording", "Resume a paused recording."},
    {"recording_status", "Recording status",
     "Report whether a recording is in progress and its live stats."},
    {"list_recordings", "List recordings", "List the screen recordings saved on this computer."},
    {"run_command", "Run command",
     "Run a shell command on this computer and return its output and exit code."},
    {"upload_file", "Upload file",
     "Upload a file to Orvane Cloud and get a stable, shareable public URL."},
    {"list_uploads", "List uploads",
     "List the files stored in this computer's Orvane Cloud account."},
    {"list_computers", "List computers",
     "List the other computers on this Orvane account, and whether each is online."},
    {"connect_to_computer", "Connect to a computer",
     "Ask another computer on this account for a link to it."},
}};

constexpr std::string_view kScreenshots[] = {"list_sources", "capture_screenshot"};
constexpr std::string_view kAccessibility[] = {"window_ax_tree"};
constexpr std::string_view kClientPreview[] = {"list_client_connection_options",
                                               "request_client_connection"};
constexpr std::string_view kRecording[] = {"start_recording",  "stop_recording",
                                           "pause_recording",  "resume_recording",
                                           "recording_status", "list_recordings"};
constexpr std::string_view kTerminal[] = {"run_command"};
constexpr std::string_view kCloud[] = {"upload_file", "list_uploads"};
constexpr std::string_view kComputers[] = {"list_computers", "connect_to_computer"};

const std::array<McpToolGroup, 7> kGroups{{
    {"screenshots", "Screenshots", "Discover capture sources and grab still screenshots.", "",
     kScreenshots},
    {"accessibility", "Accessibility", "Read the controls of a shared window or screen.", "",
     kAccessibility},
    {"client-preview", "Client preview",
     "Let an agent ask for a short-lived browser session that mirrors this computer.", "",
     kClientPreview},
    {"recording", "Recording", "Record a display or window to video and manage recordings.",
     "screen-recording", kRecording},
    {"terminal", "Terminal",
     "Run shell commands on this computer, as you, with your files and your access.", "",
     kTerminal},
    {"cloud", "Cloud files",
     "Upload files to Orvane Cloud and list what's stored. Needs cloud sign-in.", "", kCloud},
    {"computers", "Other computers",
     "Reach the other computers on your Orvane account. Each one decides whether to let an "
     "agent in. Needs cloud sign-in.",
     "", kComputers},
}};

const ToolText* tool_text(std::string_view name);

}  // namespace

std::optional<std::string_view> mcp_tool_title(std::string_view name) {
  const ToolText* t = tool_text(name);
  if (t == nullptr) return std::nullopt;
  return t->title;
}

namespace {

const ToolText* tool_text(std::string_view name) {
  for (const auto& t : kTools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace

std::span<const McpToolGroup> mcp_tool_groups() {
  return kGroups;
}

const McpToolGroup* find_mcp_tool_group(std::string_view key) {
  for (const auto& g : kGroups) {
    if (g.key == key) return &g;
  }
  return nullptr;
}

json::Value mcp_tools_view(const std::set<std::string>& disabled,
                           const std::set<std::string>& experiments) {
  json::Value groups = json::Value::array();
  for (const auto& g : kGroups) {
    if (!g.experiment.empty() && experiments.count(std::string(g.experiment)) == 0) continue;
    json::Value tools = json::Value::array();
    bool any_enabled = false;
    for (std::string_view name : g.tools) {
      const ToolText* text = tool_text(name);
      const bool enabled = disabled.count(std::string(name)) == 0;
      any_enabled = any_enabled || enabled;
      json::Value tool = json::Value::object();
      tool["name"] = std::string(name);
      tool["title"] = std::string(text->title);
      tool["summary"] = std::string(text->summary);
      tool["enabled"] = enabled;
      tools.push_back(std::move(tool));
    }
    json::Value group = json::Value::object();
    group["key"] = std::string(g.key);
    group["label"] = std::string(g.label);
    group["description"] = std::string(g.description);
    group["enabled"] = any_enabled;
    group["tools"] = std::move(tools);
    groups.push_back(std::move(group));
  }
  json::Value view = json::Value::object();
  view["groups"] = std::move(groups);
  return view;
}

}  // namespace orvane::commands
