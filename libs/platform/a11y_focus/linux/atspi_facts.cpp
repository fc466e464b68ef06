#include "platform/a11y_focus/linux/atspi_facts.hpp"

#include <atspi/atspi-constants.h>

namespace orvane::platform::atspi {
namespace {

bool is_text_entry(int role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_EDITBAR;
}

// Containers, documents and value widgets that take text when they say so.
bool may_take_text(int role) {
  switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
      return true;
    default:
      return false;
  }
}

}  // namespace

FocusedElement classify(const ElementFacts& facts) {
  FocusedElement out;
  out.found = true;
  const int role = facts.role.value_or(ATSPI_ROLE_UNKNOWN);
  if (is_text_entry(role)) {
    out.editable = true;
  } else if (may_take_text(role)) {
    out.editable = facts.editable_state && !facts.read_only_state;
  }
  out.password = !facts.role.has_value() || role == ATSPI_ROLE_PASSWORD_TEXT;
  if (facts.extents && facts.extents->width > 0 && facts.extents->height > 0) {
    out.rect = facts.extents;
  }
  if (facts.process && *facts.process > 0) out.process = *facts.process;
  return out;
}

}  // namespace orvane::platform::atspi
