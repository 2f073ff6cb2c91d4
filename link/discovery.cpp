// Server discovery over HTTP (placeholder body until the link lands).
#include "link/discovery.h"

namespace zv {

std::string FindServerAddress() { return ""; }

}  // namespace zv
