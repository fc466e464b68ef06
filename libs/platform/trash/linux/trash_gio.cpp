// The user's trash through GIO.
#include <gio/gio.h>

#include "platform/trash/trash.hpp"

namespace orvane::platform {

namespace {

class GioTrash final : public Trash {
 public:
  Status move_to_trash(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
    const bool missing =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    if (error != nullptr) g_error_free(error);
    return fail(missing ? ErrorKind::not_found : ErrorKind::failed, std::move(text));
  }
};

}  // namespace

std::shared_ptr<Trash> gio_trash() {
  return std::make_shared<GioTrash>();
}

}  // namespace orvane::platform
