#include "framing/passes.hpp"
