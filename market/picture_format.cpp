// Picture number formatting (placeholder bodies until it lands).
#include "market/picture_format.h"

namespace zv {

std::string PictureFormat(double, std::string_view) { return ""; }
std::string NumberText(double) { return ""; }

}  // namespace zv
