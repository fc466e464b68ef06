// The page commands of drawings: the saved-drawings store, the overlays' document answers,
// the op logs the overlay pages read and write, and the pictures that drawings show.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::commands {
class Bodies;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::drawings {

void install_drawing_commands(commands::Bodies& bodies);

// Stores a picture the user put into a drawing in the blob store, named by the SHA-256 of
// its bytes (64 lower-case hex characters), and answers that name. 1 byte to 64 MiB of any
// content is taken; a picture stored already is not written again. Errors: "not a picture
// this host takes into a drawing", "the blob store is not open", the store's refusals and
// write errors, "the picture was not stored".
Result<std::string> claim_picture_blob(hub::Hub& hub, std::string_view bytes);

// The pictures the live shapes of every source's drawing name, as {"hash", "path"}, those
// whose blob file is there; empty while the blob store is not open.
json::Value drawing_picture_list(hub::Hub& hub);

}  // namespace orvane::drawings
