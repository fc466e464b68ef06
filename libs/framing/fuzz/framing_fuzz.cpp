// libFuzzer entry for framing records: the input is JSON text (read with the program's reader;
// text that does not parse is skipped). Besides crashes and undefined behaviour it checks that
// a written tree reads back as the same tree and writes the same text again, and that the
// normalised record reads and writes back the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/framing/tree.hpp"
#include "orvane/json/value.hpp"

namespace {

using namespace orvane;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "framing fuzz: %s\n", what);
  std::abort();
}

void check_round_trip(const framing::FramingTree& tree) {
  const json::Value written = framing::write_framing_tree(tree);
  const framing::FramingTree again = framing::read_framing_tree(written);
  if (!(again == tree)) fault("a written tree reads back as another tree");
  if (json::write(framing::write_framing_tree(again)) != json::write(written))
    fault("a written tree writes back as another text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = json::parse(text);
  if (!spec.ok()) return 0;
  const framing::FramingTree tree = framing::read_framing_tree(*spec);
  (void)tree.is_bare();
  (void)tree.picture();
  if (tree.picture_path().empty() || tree.picture_path().size() > framing::kMaxFramingDepth)
    fault("the picture path is empty or too long");
  (void)framing::framing_plugin_ids(tree);
  check_round_trip(tree);
  const json::Value normalised = framing::normalize_framing_spec(*spec);
  check_round_trip(framing::read_framing_tree(normalised));
  return 0;
}
