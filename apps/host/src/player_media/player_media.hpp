// The recording player's media route: a listener on 127.0.0.1 that streams the files of a
// recording to the capture window's page, so that the page's media elements play them from
// an ordinary HTTP address, seeking with Range requests, instead of holding them in memory.
//
// A page is given its addresses by `grant`: each holds a token of its own, 32 random bytes
// written in hex, that names the window and the one capture it opened. The route answers
// only
//   GET or HEAD /media/<token>/<capture id>/<name>
// where name is "video" (the file the player plays: the whole-frame material when there is
// one, else the capture's own video), "system" or "microphone" (the channel's WAV file). The
// file is always found through the capture store by the capture's id; nothing of the request
// is ever used as a path. A token that no page holds is refused with 403, a capture the token
// does not name or the store does not know, and a file it does not have, with 404. The token
// is compared in constant time, is never logged, and ends when its window closes (or gives
// it up for another capture).
//
// Answers: 200 with the whole file, 206 with one byte range (a Range header of one range,
// "bytes=a-b", "bytes=a-" or "bytes=-n"), 416 for a range that starts past the end; a header
// this route does not understand, several ranges, or an If-Range that does not match the
// file's entity tag are answered with the whole file. Files are opened and read on the
// runtime's blocking pool, a chunk at a time, and written without holding a thread, so a
// page that reads slowly (or not at all while paused) costs a connection, never a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "captures/store.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::runtime {
class Runtime;
}

namespace orvane::player_media {

inline constexpr std::size_t kTokenBytes = 32;
inline constexpr std::size_t kChunkBytes = 256 * 1024;
// A connection with no request, or whose reader takes nothing for this long, is closed (the
// media element asks again with a range from where it stopped).
inline constexpr std::chrono::seconds kIdleTime{60};

// What a Range header asks of a file of `size` bytes.
struct RangeAsk {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // the part's first and last byte, inclusive
  std::uint64_t last = 0;
};
RangeAsk read_range(std::optional<std::string_view> header, std::uint64_t size);

// The page's addresses of a capture's media under a token:
// {"video": …, "channels": {"system": …, "microphone": …}}.
json::Value media_addresses(std::string_view base, std::string_view token,
                            std::string_view capture_id);

class MediaRoute {
 public:
  MediaRoute();
  ~MediaRoute();
  MediaRoute(const MediaRoute&) = delete;
  MediaRoute& operator=(const MediaRoute&) = delete;

  // Starts listening on 127.0.0.1 at a port the system picks, on the runtime's workers, the
  // first time it is called; answers the base address "http://127.0.0.1:<port>" (the same
  // afterwards). Fails when no port can be bound.
  Result<std::string> serve(const std::shared_ptr<runtime::Runtime>& runtime);

  // The token of the window's page for the capture: the one the window holds when it was
  // given for the same capture, else a new one, which takes the place of the window's token
  // for another capture.
  std::string grant(const std::string& window, const captures::CaptureStore& store,
                    const std::string& capture_id);
  // Ends the window's token.
  void revoke_window(const std::string& window);
  // How many tokens are held.
  std::size_t grant_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The program's one route.
MediaRoute& media_route();

// The body of the command capture_play_media: checks that the capture is a recording of the
// store, starts the route when needed, and answers the calling window's addresses for it.
// Errors: the capture id's and the store's ("no such capture: <id>"), "capture <id> is not a
// recording", and the route's when it cannot listen.
Result<json::Value> open_player_media(MediaRoute& route,
                                      const std::shared_ptr<runtime::Runtime>& runtime,
                                      const captures::CaptureStore& store,
                                      const std::string& window, const std::string& capture_id);

}  // namespace orvane::player_media
