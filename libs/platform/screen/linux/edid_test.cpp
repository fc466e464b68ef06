#include "platform/screen/linux/edid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::platform::x11 {
namespace {

// A base block with the header and the given descriptors (18 bytes each, from offset 54).
std::string edid_with(const std::vector<std::string>& descriptors) {
  std::string e(128, '\0');
  const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  for (int i = 0; i < 8; ++i) e[i] = static_cast<char>(header[i]);
  for (std::size_t d = 0; d < descriptors.size(); ++d) e.replace(54 + 18 * d, 18, descriptors[d]);
  return e;
}

std::string descriptor(unsigned char tag, const std::string& text) {
  std::string d(18, '\0');
  d[3] = static_cast<char>(tag);
  std::string body = text.substr(0, 13);
  if (body.size() < 13) body += '\n';
  while (body.size() < 13) body += ' ';
  d.replace(5, 13, body);
  return d;
}

TEST(EdidMonitorName, ReadsTheNameDescriptorWhereverItSits) {
  struct Case {
    const char* what;
    std::string edid;
    std::string name;
  };
  std::string serial = descriptor(0xff, "SN123");
  std::vector<Case> cases = {
      {"first", edid_with({descriptor(0xfc, "DELL U2415")}), "DELL U2415"},
      {"after a serial", edid_with({serial, descriptor(0xfc, "LG HDR 4K")}), "LG HDR 4K"},
      {"thirteen characters, no line end", edid_with({descriptor(0xfc, "ABCDEFGHIJKLM")}),
       "ABCDEFGHIJKLM"},
      {"no name descriptor", edid_with({serial}), ""},
      {"too short", edid_with({descriptor(0xfc, "X")}).substr(0, 100), ""},
  };
  std::string bad = edid_with({descriptor(0xfc, "DELL")});
  bad[1] = 0;
  cases.push_back({"not EDID", bad, ""});
  for (const auto& c : cases) EXPECT_EQ(edid_monitor_name(c.edid), c.name) << c.what;
}

}  // namespace
}  // namespace orvane::platform::x11
