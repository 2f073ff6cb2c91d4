// Picture number formatting: the one way numbers become text on screen and in outgoing order and
// news texts. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Renders value through a mask of '#', '.' and '0' ("#####.#0", "######") as right-aligned text of
// at least the mask's width; a '0' anywhere makes it round, otherwise decimals are cut.
std::string PictureFormat(double value, std::string_view mask);

// The decimal text of a value at 16 significant digits (15 decimals below 1), trailing zeros and a
// bare point removed; "ERROR" for a value that is not finite.
std::string NumberText(double value);

}  // namespace zv
