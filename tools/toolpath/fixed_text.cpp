// Numbers as text with a fixed number of decimals.
#include "toolpath/fixed_text.h"

#include <cstdio>

namespace vexo::tool {

std::string FormatFixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace vexo::tool
