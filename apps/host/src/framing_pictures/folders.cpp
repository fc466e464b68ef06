#include "framing_pictures/folders.hpp"

#include "orvane/base/sync.hpp"

namespace orvane::framing {

namespace {

// Never destroyed: painter threads may still read the folders while the process ends.
base::OnceCell<FramingFolders>& cell() {
  static auto* held = new base::OnceCell<FramingFolders>;
  return *held;
}

}  // namespace

bool set_framing_folders(FramingFolders folders) {
  return cell().set(std::move(folders));
}

const FramingFolders* framing_folders() {
  return cell().get();
}

}  // namespace orvane::framing
