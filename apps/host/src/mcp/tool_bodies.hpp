// The bodies of the agent tools beyond the screen readers, called by the dispatcher once the
// tool is picked by name. Each reads its own arguments, fails with the first error text, and
// answers a tool result. All of them may block.
#pragma once

#include <memory>
#include <vector>

#include "mcp/tools.hpp"

namespace orvane::screen_capture {
struct MediaSource;
}

namespace orvane::mcp {

json::Value media_source_to_json(const screen_capture::MediaSource& source);
json::Value media_sources_to_json(const std::vector<screen_capture::MediaSource>& list);
json::Value capture_permission_to_json(bool supported, bool granted);

// Client connection tools.
Result<json::Value> list_client_connection_options(hub::Hub& hub, const ToolCaller& caller);
// Recording tools.
Result<json::Value> start_recording(hub::Hub& hub, const json::Value& args,
                                    const ToolCaller& caller);
Result<json::Value> stop_recording(hub::Hub& hub);
Result<json::Value> pause_recording(hub::Hub& hub);
Result<json::Value> resume_recording(hub::Hub& hub);
Result<json::Value> recording_status(hub::Hub& hub);
Result<json::Value> list_recordings(hub::Hub& hub);
// Command and upload tools.
Result<json::Value> run_command(hub::Hub& hub, const json::Value& args, const ToolCaller& caller);
Result<json::Value> upload_file(hub::Hub& hub, const json::Value& args, const ToolCaller& caller);
Result<json::Value> list_uploads(hub::Hub& hub);
// Computer tools.
Result<json::Value> list_computers(hub::Hub& hub);
Result<json::Value> connect_to_computer(hub::Hub& hub, const json::Value& args,
                                        const ToolCaller& caller);

}  // namespace orvane::mcp
