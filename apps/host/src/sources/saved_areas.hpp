// Saved areas: named rectangles of a capture source, kept one settings row per source
// ("saved_areas:" + the source id, a JSON array of areas in the order written). A source
// without areas has no row. Every write is announced with the bare source id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/json/value.hpp"
#include "server/net/client_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::sources {

using SavedArea = net::SavedArea;
inline constexpr std::string_view kSavedAreasPrefix = "saved_areas:";

// The areas of a row's value; none when it is not an array of complete areas.
std::optional<std::vector<SavedArea>> saved_areas_of_text(std::string_view text);
json::Value saved_area_json(const SavedArea& a);

// The source's areas; empty without a row or with one that does not read.
std::vector<SavedArea> saved_areas(hub::Hub& hub, std::string_view source_id);
// (key, value) rows to (source id, areas): rows whose key begins exactly with the prefix
// and whose value reads, in row order.
std::vector<std::pair<std::string, std::vector<SavedArea>>> saved_areas_from_rows(
    const std::vector<std::pair<std::string, std::string>>& rows);
std::vector<std::pair<std::string, std::vector<SavedArea>>> all_saved_areas(hub::Hub& hub);
// [{"sourceId","title","present","areas"}]: titles of listed displays, else the id.
json::Value list_saved_areas(hub::Hub& hub);
// Replaces the source's list (an empty one removes the row), then announces the source id
// on the saved-areas channel and to the pages. Store failures are dropped.
void write_saved_areas(hub::Hub& hub, std::string_view source_id,
                       const std::vector<SavedArea>& areas);
// Removes every area of that id; false when there was none.
bool delete_saved_area(hub::Hub& hub, std::string_view source_id, std::string_view id);
// Names the first area of that id (white space trimmed); false when there is none.
bool rename_saved_area(hub::Hub& hub, std::string_view source_id, std::string_view id,
                       std::string_view name);

}  // namespace orvane::sources
