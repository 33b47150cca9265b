// Numbers as text with a fixed number of decimals, for every message and report of the tool.
#pragma once

#include <string>

namespace vexo::tool {

// v with the given number of decimals, "12.50" for (12.5, 2).
std::string FormatFixed(double v, int decimals);

}  // namespace vexo::tool
