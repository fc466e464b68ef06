#include "platform/a11y_focus/linux/atspi_facts.hpp"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(AtspiFactsTest, RolesAndStatesDecideWhatIsEditable) {
  struct Case {
    const char* name;
    std::optional<int> role;
    bool editable_state;
    bool read_only_state;
    bool editable;
    bool password;
  };
  const Case cases[] = {
      {"entry", ATSPI_ROLE_ENTRY, true, false, true, false},
      {"read-only entry", ATSPI_ROLE_ENTRY, false, true, true, false},
      {"password", ATSPI_ROLE_PASSWORD_TEXT, true, false, true, true},
      {"writable document", ATSPI_ROLE_DOCUMENT_WEB, true, false, true, false},
      {"read-only document", ATSPI_ROLE_DOCUMENT_TEXT, true, true, false, false},
      {"document without editing", ATSPI_ROLE_DOCUMENT_FRAME, false, false, false, false},
      {"editable combo box", ATSPI_ROLE_COMBO_BOX, true, false, true, false},
      {"editable section", ATSPI_ROLE_SECTION, true, false, true, false},
      {"button", ATSPI_ROLE_PUSH_BUTTON, true, false, false, false},
      {"label", ATSPI_ROLE_LABEL, false, false, false, false},
      {"unreadable role", std::nullopt, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    atspi::ElementFacts facts;
    facts.role = c.role;
    facts.editable_state = c.editable_state;
    facts.read_only_state = c.read_only_state;
    FocusedElement e = atspi::classify(facts);
    EXPECT_TRUE(e.found);
    EXPECT_EQ(e.editable, c.editable);
    EXPECT_EQ(e.password, c.password);
  }
}

TEST(AtspiFactsTest, EmptyBoundsAndProcessZeroAreLeftOut) {
  atspi::ElementFacts facts;
  facts.role = ATSPI_ROLE_ENTRY;
  facts.extents = FocusRect{10, 20, 0, 30};
  facts.process = 0;
  FocusedElement e = atspi::classify(facts);
  EXPECT_FALSE(e.rect.has_value());
  EXPECT_FALSE(e.process.has_value());
  facts.extents = FocusRect{10, 20, 5, 30};
  facts.process = 42;
  e = atspi::classify(facts);
  EXPECT_EQ(e.rect, (FocusRect{10, 20, 5, 30}));
  EXPECT_EQ(e.process, 42u);
}

}  // namespace
}  // namespace orvane::platform
