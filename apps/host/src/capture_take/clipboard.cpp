#include "capture_take/clipboard.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "local_input/clipboard.hpp"
#include "platform/local_input/clipboard.hpp"

namespace orvane::capture_take {

namespace {

constexpr const char* kNoClipboard = "could not open the clipboard";

Status offer_fixed(platform::SystemClipboard& clipboard, std::vector<std::string> targets,
                   std::function<std::string(const std::string&)> body) {
  platform::ClipboardOffer offer;
  offer.targets = std::move(targets);
  offer.render = [body = std::move(body)](const std::string& target) {
    return platform::content_of_bytes(body(target));
  };
  return clipboard.offer(std::move(offer));
}

// The whole file, or none when it cannot be read.
std::shared_ptr<platform::ClipboardContent> file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  return platform::content_of_bytes(std::move(bytes));
}

}  // namespace

std::string uri_list_of(const std::vector<std::filesystem::path>& absolute_paths) {
  std::string text;
  for (const auto& p : absolute_paths) text += local_input::file_uri(p) + "\r\n";
  return text;
}

std::string gnome_copied_files_of(const std::vector<std::filesystem::path>& absolute_paths) {
  std::string text = "copy";
  for (const auto& p : absolute_paths) text += "\n" + local_input::file_uri(p);
  return text;
}

Status copy_file_to_clipboard(platform::SystemClipboard* clipboard,
                              const std::vector<std::filesystem::path>& paths,
                              const std::optional<std::filesystem::path>& png) {
  if (paths.empty()) return fail("nothing selected");
  std::vector<std::filesystem::path> absolute;
  for (const auto& p : paths) {
    std::error_code ec;
    auto made = std::filesystem::absolute(p, ec);
    if (ec) {
      return fail("could not resolve capture file " + p.string() + ": " + ec.message());
    }
    absolute.push_back(made.lexically_normal());
  }
  if (clipboard == nullptr) return fail(kNoClipboard);
  const std::string uris = uri_list_of(absolute);
  const std::string copied = gnome_copied_files_of(absolute);
  platform::ClipboardOffer offer;
  offer.targets = {"text/uri-list", "x-special/gnome-copied-files"};
  std::optional<std::filesystem::path> picture;
  if (png) {
    std::error_code ec;
    picture = std::filesystem::absolute(*png, ec);
    if (ec) picture = *png;
    offer.targets.push_back("image/png");
  }
  // Rendered on the clipboard's serving thread, so the picture is read only when asked for.
  offer.render = [uris, copied, picture](
                     const std::string& target) -> std::shared_ptr<platform::ClipboardContent> {
    if (target == "image/png") return picture ? file_content(*picture) : nullptr;
    return platform::content_of_bytes(target == "text/uri-list" ? uris : copied);
  };
  return clipboard->offer(std::move(offer));
}

Status write_clipboard_text(platform::SystemClipboard* clipboard, std::string text) {
  if (clipboard == nullptr) return fail(kNoClipboard);
  auto shared = std::make_shared<const std::string>(std::move(text));
  return offer_fixed(*clipboard,
                     {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"},
                     [shared](const std::string&) { return *shared; });
}

}  // namespace orvane::capture_take
