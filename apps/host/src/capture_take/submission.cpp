#include "capture_take/submission.hpp"

#include "orvane/json/reader.hpp"

namespace orvane::capture_edit {

namespace {
struct SubmittedPointer {
  double x = 0;
  double y = 0;
};
Status read_json(json::Reader& r, SubmittedPointer& o) {
  return r.read_record("struct PointerAt", {json::required("x", o.x), json::required("y", o.y)});
}
}  // namespace

// Found by argument-dependent lookup from the typed readers.
Status read_json(json::Reader& r, FramingSubmission& o);
Status read_json(json::Reader& r, EditSubmission& o);

Status read_json(json::Reader& r, FramingSubmission& o) {
  std::optional<SubmittedPointer> pointer;
  ORVANE_TRY(r.read_record("struct FramingSubmission",
                           {json::required("spec", o.spec),
                            json::optional("pointer", pointer).omittable_at_end()}));
  if (pointer) {
    o.pointer = std::array<double, 2>{pointer->x, pointer->y};
  } else {
    o.pointer.reset();
  }
  return {};
}

Status read_json(json::Reader& r, EditSubmission& o) {
  using json::defaulted;
  using json::optional;
  return r.read_record(
      "struct EditSubmission",
      {optional("crop", o.crop).omittable_at_end(), optional("scene", o.scene).omittable_at_end(),
       optional("ink", o.ink).omittable_at_end(),
       optional("inkScene", o.ink_scene).omittable_at_end(),
       defaulted("annotations", o.annotations), defaulted("mosaics", o.mosaics),
       defaulted("burnMosaics", o.burn_mosaics), defaulted("annotationsOff", o.annotations_off),
       optional("cursor", o.cursor).omittable_at_end(),
       optional("background", o.background).omittable_at_end(),
       optional("framing", o.framing).omittable_at_end(),
       defaulted("textOff", o.text_off), defaulted("uiOff", o.ui_off),
       optional("guess", o.guess).omittable_at_end(), optional("code", o.code).omittable_at_end(),
       optional("sheet", o.sheet).omittable_at_end()});
}

}  // namespace orvane::capture_edit

namespace orvane::capture_take {

Result<capture_edit::EditSubmission> read_edit_submission(const json::Value& submission) {
  return json::decode_value<capture_edit::EditSubmission>(submission);
}

Result<capture_edit::FramingSubmission> read_framing_submission(const json::Value& framing) {
  return json::decode_value<capture_edit::FramingSubmission>(framing);
}

}  // namespace orvane::capture_take
