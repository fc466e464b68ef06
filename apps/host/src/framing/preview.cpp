#include "framing/preview.hpp"
