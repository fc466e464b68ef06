#include "framing_pictures/folders.hpp"

#include "orvane/base/sync.hpp"

namespace orvane::framing {

namespace {

base::OnceCell<FramingFolders>& cell() {
  static base::OnceCell<FramingFolders> held;
  return held;
}

}  // namespace

bool set_framing_folders(FramingFolders folders) {
  return cell().set(std::move(folders));
}

const FramingFolders* framing_folders() {
  return cell().get();
}

}  // namespace orvane::framing
