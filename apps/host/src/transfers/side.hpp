// Where transfers meet the rest of the program: the sessions' transfer side (an engine per
// session, its events into the book), the blob store's start-up step, the drawing
// pictures' and the agent endpoint's ways to the engines, and the page commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/base/result.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::commands {
class Bodies;
}
namespace orvane::runtime {
class Timer;
}

namespace orvane::transfers {

// Opens the blob store under the data folder, applies the saved retention and hands it to
// the Hub; starts the sweep, whose timer the caller keeps. Failing ends start-up.
Result<std::shared_ptr<runtime::Timer>> open_blob_store(const std::shared_ptr<hub::Hub>& hub,
                                                        const std::filesystem::path& data_dir);
// Fills the slots through which sessions, drawings and the agent endpoint reach transfers.
void install_transfers(const std::shared_ptr<hub::Hub>& hub);
// Shows a file or folder selected in the desktop's file manager.
using RevealPath = std::function<Status(const std::filesystem::path&)>;
// The transfer and plugins-folder commands; `reveal` answers the plugins' show-in-folder
// buttons.
void install_transfer_bodies(commands::Bodies& bodies, RevealPath reveal);

}  // namespace orvane::transfers
