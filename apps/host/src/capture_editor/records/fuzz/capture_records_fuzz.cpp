// libFuzzer entry: every input is handed as text to the edit record, draft and mosaic list
// readers and to the records they nest (the text pass, the window reading and the withheld
// guess among them). Besides crashes, leaks and undefined behaviour it
// checks that
// - a refusal always carries a text;
// - what the writer makes of a record that read reads back, and writes the same text again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture_editor/records/records.hpp"

namespace {

using namespace orvane;

[[noreturn]] void fault(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "capture records fuzz: %s\ninput: %.*s\ndetail: %s\n", what,
               static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

template <class T>
void refusal_has_text(const Result<T>& r, std::string_view input) {
  if (!r.ok() && r.error_text().empty()) fault("a refusal without a text", input, "");
}

// Written text reads back, and writes the same text again.
template <class T, class Read, class Write>
void round_trip(const Result<T>& r, std::string_view input, Read read, Write write) {
  refusal_has_text(r, input);
  if (!r.ok()) return;
  const std::string written = write(*r);
  auto again = read(written);
  if (!again.ok()) fault("the written record does not read", input, again.error_text());
  if (write(*again) != written) fault("writing is not stable", input, written);
}

template <class T>
void typed(std::string_view text) {
  refusal_has_text(json::decode_text<T>(text), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::capture_edit;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  round_trip(read_edit_record_text(text), text, read_edit_record_text, write_edit_record_text);
  round_trip(read_draft_text(text), text, read_draft_text, write_draft_text);
  round_trip(
      read_mosaic_list(text), text, read_mosaic_list,
      [](const std::vector<draw::LogicalMosaic>& list) {
        std::string out;
        draw::write_logical_mosaics(out, list);
        return out;
      });
  refusal_has_text(read_mosaic_effect(text), text);

  typed<CodeSource>(text);
  typed<Job>(text);
  typed<Play>(text);
  typed<Body>(text);
  typed<Edit>(text);
  typed<ChannelMap>(text);
  typed<TimeMap>(text);
  typed<Placement>(text);
  typed<InkScene>(text);
  round_trip(json::decode_text<TextPass>(text), text,
             [](std::string_view t) { return json::decode_text<TextPass>(t); },
             [](const TextPass& v) { return json::write(to_json(v)); });
  round_trip(json::decode_text<UiPass>(text), text,
             [](std::string_view t) { return json::decode_text<UiPass>(t); },
             [](const UiPass& v) { return json::write(to_json(v)); });
  round_trip(json::decode_text<Insight>(text), text,
             [](std::string_view t) { return json::decode_text<Insight>(t); },
             [](const Insight& v) { return json::write(to_json(v)); });
  auto value = json::parse(text);
  if (value.ok()) {
    refusal_has_text(read_logical_annotation(*value), text);
    refusal_has_text(json::decode_value<EditRecord>(*value), text);
    refusal_has_text(json::decode_value<Draft>(*value), text);
  }
  return 0;
}
