// The dispatcher's arms: input, viewing, accessibility, roam, drawing, terminals and the
// feature requests. Each answers the replies it owes, at once but for those that start a media
// peer, a shell or tmux, which await that start; the router sends them.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "server/dispatch/dispatch.hpp"
#include "server/dispatch/extras.hpp"

namespace orvane::dispatch {

// The injection body the sessions of this hub use.
InjectionBody injection_body_of(hub::Hub& hub);
// The session's injection control, made on first use.
InputControl& input_of(SessionState& s);
// The "roam-pointer" message of a pointer watch's finding: locked while relative pointer
// mode is on; the place in the source when the pointer is in it.
net::host::RoamPointer roam_pointer_of(const local_input::PointerReport& report);
// This machine's clipboard as the sessions of `hub` reach it; none when unset.
std::shared_ptr<platform::SystemClipboard> clipboard_of(hub::Hub& hub);
// Puts the text on the clipboard as plain text in its usual forms.
Status write_clipboard_text(platform::SystemClipboard& clipboard, std::string text);

// pointer-*, scroll, zoom, key and text (drawing messages and capture: handle_drawing_message).
Replies handle_control_message(SessionState& s, const net::ClientMessage& m);
// The three below may start a media peer, which they await.
boost::asio::awaitable<Replies> handle_show_sources(SessionState& s, std::vector<std::string> ids,
                                                    bool picture);
boost::asio::awaitable<Replies> handle_viewport(SessionState& s,
                                                const net::ClientMessage::Viewport& m);
boost::asio::awaitable<Replies> handle_webrtc_answer(SessionState& s,
                                                     const net::ClientMessage::WebrtcAnswer& m);
Replies handle_webrtc_ice(SessionState& s, const net::ClientMessage::WebrtcIce& m);
Replies handle_ax_message(SessionState& s, const net::ClientMessage& m);
Replies handle_roam_message(SessionState& s, const net::ClientMessage& m);
Replies handle_drag_message(SessionState& s, const net::ClientMessage& m);
Replies handle_loan_message(SessionState& s, const net::ClientMessage& m);
Replies handle_feature_request(SessionState& s, const net::ClientMessage& m);
Replies handle_terminal_message(SessionState& s, const net::ClientMessage& m);
// terminal-open: adopts or resyncs the tab, else opens a new one on the blocking pool and
// awaits it (tmux and the shell start without holding the session's worker).
boost::asio::awaitable<Replies> handle_terminal_open(SessionState& s,
                                                     const net::ClientMessage::TerminalOpen& m);
// terminal-attach: awaits tmux's list of sessions, holding no thread, before it attaches.
boost::asio::awaitable<Replies> handle_terminal_attach(SessionState& s,
                                                       const net::ClientMessage::TerminalAttach& m);
// The client's terminal list.
Replies handle_terminal_hello(SessionState& s);
Replies handle_shell_run_message(SessionState& s, const net::ClientMessage::ShellRun& m);
Replies handle_previews_request(SessionState& s);

// Whether the `videoDecoders` list names VP8 and not H264 (case-insensitive).
bool prefers_vp8(const std::vector<std::string>& decoders);
// The ids reduced to distinct ones in their first order.
std::vector<std::string> distinct_ids(const std::vector<std::string>& ids);

}  // namespace orvane::dispatch
