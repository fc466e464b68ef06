// Pictures of drawings between peers. The pictures live in the blob store, named by the
// SHA-256 of their bytes; shapes name them (drawings/oplog.hpp).
//
// - The picture sync keeps exactly one standing offer ("drw-<hash>", consumer "drawing")
//   for every stored picture a live shape uses, claims those pictures in the blob store
//   ("drawing", "picture/<hash>") and retracts and releases the ones no shape uses any
//   more; when the set of offers changed it emits "drawing-pictures:changed".
// - The fetch brings one picture a peer offers into the blob store, one missing range at a
//   time, and runs the sync once it is stored. The blob store stores a fetched picture only
//   when its bytes hash to the name it was offered under, so nothing else is offered on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
class TransferEngine;
struct TransferOffer;
}  // namespace orvane::hub

namespace orvane::drawings {

inline constexpr std::string_view kDrawingConsumer = "drawing";

void sync_drawing_pictures(hub::Hub& hub);
// Whether a standing offer of the consumer "drawing" exists.
bool drawing_offers_standing(hub::Hub& hub);
void fetch_drawing_pictures(const std::shared_ptr<hub::Hub>& hub,
                            const std::shared_ptr<hub::TransferEngine>& engine,
                            const std::string& hash, std::uint64_t size);

// A peer's offer: when its consumer is "drawing" and it is no larger than 64 MiB, fetches
// each of its blobs. The session server calls it for every offer a peer sends.
void fetch_offered_drawing_pictures(const std::shared_ptr<hub::Hub>& hub,
                                    const std::shared_ptr<hub::TransferEngine>& engine,
                                    const hub::TransferOffer& offer);

namespace slots {
// The engines of the live sessions whose named peer the Hub allows the consumer.
using EnginesForConsumer =
    std::function<std::vector<std::shared_ptr<hub::TransferEngine>>(std::string_view consumer)>;
extern wiring::Slot<EnginesForConsumer> engines_for_consumer;
// Tells the ink surface that the drawing pictures changed.
using InkPicturesChanged = std::function<void()>;
extern wiring::Slot<InkPicturesChanged> ink_pictures_changed;
}  // namespace slots

}  // namespace orvane::drawings
