// The capture library on offer: every finished capture stays on offer (consumer
// "captures") to the connected peers that may see captures, as a standing offer whose
// blobs are the capture folder's files, with a small preview picture kept in the blob
// store. The offers are rebuilt from the library after it changes and only what changed is
// sent to the engines.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captures/listing.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::transfers {

// Appends every regular file below `folder` as (relative "/"-separated path, absolute
// path), names in byte order; subfolders down to depth 3 (the top call uses depth 1).
void list_capture_files(const std::filesystem::path& folder,
                        const std::optional<std::string>& prefix, int depth,
                        std::vector<std::pair<std::string, std::filesystem::path>>& out);

// The offer's name and meta of one capture.
std::string capture_offer_name(const captures::CaptureRecord& capture);
json::Value capture_offer_meta(const captures::CaptureRecord& capture);

// Rebuilds this host's capture offers from the library attached to the Hub and publishes
// the difference. Nothing happens while no library is attached.
void refresh_capture_offers(hub::Hub& hub);
// Runs a refresh 400 ms from now unless one is already pending (requests meanwhile merge).
void request_capture_offers_refresh(hub::Hub& hub);

// Start-up, once the library is attached to the Hub: a first refresh is asked for.
void start_capture_library(hub::Hub& hub);

}  // namespace orvane::transfers
