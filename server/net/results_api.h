// The JSON of /api/results: every trader's result, richest first, and the lesson it is shown
// for. The figures are the venue's; serving and caching it is the market API's.
#pragma once

#include <string>

#include "server/venue/venue.h"

namespace zve::net {

// anonymous: each trader's number instead of its ID and name.
std::string ResultsJson(const venue::Venue& venue, bool anonymous);

}  // namespace zve::net
