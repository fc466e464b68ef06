#include "cli.hpp"
namespace orvane::cli {
int bridge_main(const Words&) {
  return 1;
}
int cloud_main(const Words&) {
  return 1;
}
}  // namespace orvane::cli
