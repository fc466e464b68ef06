#include "app/app.hpp"

int main(int argc, char** argv) {
  return orvane::app::app_run(argc, argv);
}
