// The market page's files, built into the server from the page's HTML, CSS and JavaScript: the
// type and bytes of one by its file name, or empty ones for a name there is none of.
#pragma once

#include <string_view>
#include <utility>

namespace zve::web {

std::pair<std::string_view, std::string_view> Asset(std::string_view name);

}  // namespace zve::web
