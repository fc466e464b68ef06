// libFuzzer entry: every input is handed to the client message decoder as a message text.
// Besides crashes, leaks and undefined behaviour it checks that
// - a refusal always carries a text;
// - what the writer makes of a decoded message decodes back to the same message, and writes
//   the same text again;
// and feeds the same text to the other readers of this folder, to the readers of the cloud's
// answers (sign-in, stored credentials, the computers and devices lists, link answers, the
// file store's answers) and to the decoder's reading from a parsed value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/answers.hpp"
#include "orvane/json/value.hpp"
#include "server/net/annotation_records.hpp"
#include "server/net/broker_message.hpp"
#include "server/net/client_message.hpp"
#include "server/net/cloud_agent_ref.hpp"
#include "server/net/transfer_message.hpp"
#include "transfers/plugin_icon.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input, const std::string& detail);

// An agent-link result that reads must write out and read back the same.
bool value_of_result(std::string_view text) {
  auto value = orvane::json::parse(text);
  if (!value.ok()) return false;
  auto result = orvane::net::read_agent_link_result(*value);
  if (!result.ok()) return false;
  std::string written;
  orvane::net::write_agent_link_result(*result, written);
  auto again = orvane::json::parse(written);
  if (!again.ok()) fault("a written agent-link result is not JSON", text, written);
  auto back = orvane::net::read_agent_link_result(*again);
  if (!back.ok() || !(*back == *result))
    fault("an agent-link result reads back differently", text, written);
  return true;
}

[[noreturn]] void fault(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "client message fuzz: %s\ninput: %.*s\ndetail: %s\n", what,
               static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Fault fault_parts;
  auto decoded = net::decode_client_message(text, &fault_parts);
  if (!decoded.ok()) {
    if (decoded.error_text().empty() || fault_parts.message.empty()) {
      fault("a refusal without a text", text, "");
    }
  } else {
    std::string written = net::write_client_message(*decoded);
    auto again = net::decode_client_message(written);
    if (!again.ok()) fault("the written message does not decode", text, again.error_text());
    if (!(*again == *decoded)) fault("the written message decodes differently", text, written);
    if (net::write_client_message(*again) != written) {
      fault("writing is not stable", text, written);
    }
  }

  // The broker's messages, and the agent-link result both ways.
  auto broker = net::read_broker_to_host(text);
  if (!broker.ok() && broker.error_text().empty())
    fault("a broker refusal without a text", text, "");
  if (value_of_result(text)) {
  }
  // The cloud's answers: the sign-in's caps hold; stored credentials and link answers read
  // back the same from what is written.
  if (auto code = cloud::read_device_code_answer(text); code.ok()) {
    if (code->interval_s < 1 || code->interval_s > 3600 || code->expiry_s < 0 ||
        code->expiry_s > 7 * 24 * 3600) {
      fault("a sign-in answer escapes its caps", text, "");
    }
  } else if (code.error_text().empty()) {
    fault("a sign-in refusal without a text", text, "");
  }
  (void)cloud::read_token_answer(text);
  (void)cloud::read_key_answer(text);
  (void)cloud::read_session_email(text);
  if (auto creds = cloud::read_credentials(text)) {
    const std::string written = cloud::write_credentials(*creds);
    auto back = cloud::read_credentials(written);
    if (!back || back->origin != creds->origin || back->api_key_id != creds->api_key_id ||
        back->api_key != creds->api_key || back->email != creds->email) {
      fault("stored credentials do not read back", text, written);
    }
  }
  if (auto link = cloud::read_link_answer(text); !link.ok() && link.error_text().empty()) {
    fault("a link answer refusal without a text", text, "");
  }
  if (auto v = json::parse(text); v.ok()) {
    (void)cloud::read_cloud_hosts(*v);
    (void)cloud::read_cloud_devices(*v);
    (void)json::decode_value<cloud::ListFilesResponse>(*v);
    (void)json::decode_value<cloud::CompleteUploadResponse>(*v);
    (void)json::decode_value<cloud::CreateUploadResponse>(*v);
  }
  (void)json::decode_text<net::CloudAgentRef>(text);
  (void)json::decode_text<net::TextAnnotation>(text);
  (void)json::decode_text<net::ImageAnnotation>(text);
  auto value = json::parse(text);
  if (value.ok()) (void)json::decode_value<net::ClientMessage>(*value);

  // Transfer messages: what reads writes back the same; offers, previews and their paths
  // go through the rules.
  auto transfer = net::parse_transfer_message(text);
  if (transfer.ok()) {
    const std::string written = net::write_transfer_message(*transfer);
    auto back = net::parse_transfer_message(written);
    if (!back.ok() || !(*back == *transfer))
      fault("a transfer message does not read back", text, written);
    if (const auto* o = std::get_if<net::ClientMessage::BlobOffer>(&*transfer)) {
      (void)net::validate_blob_offer(o->offer);
      if (o->offer.preview) (void)net::validate_offer_preview(*o->offer.preview);
      (void)net::usable_preview(o->offer);
      (void)net::offer_json(o->offer);
      for (const auto& b : o->offer.blobs) (void)net::mime_type_for_extension(b.path);
    }
  }
  (void)net::is_safe_offer_path(text);
  (void)net::is_plain_name(text);

  // A plugin's icon file: a picture is named only from a header that holds its size.
  const std::string hash(64, 'e');
  if (auto icon = transfers::icon_preview(hash, size, text)) {
    if (icon->type != "image/png" && icon->type != "image/jpeg" && icon->type != "image/webp")
      fault("an icon of an unknown type", text, icon->type);
    if (icon->size != size || size == 0 || size > transfers::kIconByteLimit)
      fault("an icon of the wrong size", text, std::to_string(icon->size));
  }
  return 0;
}
