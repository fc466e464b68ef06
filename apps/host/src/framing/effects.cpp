#include "framing/effects.hpp"
