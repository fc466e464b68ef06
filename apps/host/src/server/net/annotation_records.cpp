#include "server/net/annotation_records.hpp"

#include <utility>

namespace orvane::net {

Status read_text_annotation(json::Reader& r, TextAnnotation& out) {
  TextAnnotation a;
  ORVANE_TRY(r.read_record(
      "struct variant LogicalAnnotation::Text",
      {json::required("id", a.id), json::required("order", a.order), json::required("bbox", a.bbox),
       json::required("content", a.content), json::optional("angle", a.angle).omittable_at_end()}));
  out = std::move(a);
  return {};
}

Status read_image_annotation(json::Reader& r, ImageAnnotation& out) {
  ImageAnnotation a;
  ORVANE_TRY(r.read_record(
      "struct variant LogicalAnnotation::Image",
      {json::required("id", a.id), json::required("order", a.order), json::required("bbox", a.bbox),
       json::required("src", a.src), json::optional("blob", a.blob).omittable_at_end(),
       json::optional("angle", a.angle).omittable_at_end()}));
  out = std::move(a);
  return {};
}

}  // namespace orvane::net
