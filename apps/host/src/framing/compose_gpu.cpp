#include "framing/compose.hpp"
