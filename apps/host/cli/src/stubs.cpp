#include "cli.hpp"
namespace orvane::cli {
int cloud_main(const Words&) {
  return 1;
}
}  // namespace orvane::cli
