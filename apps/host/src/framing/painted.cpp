#include "framing/painted.hpp"
