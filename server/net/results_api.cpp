// /api/results built with nlohmann/json: money in cents, bytes that are not UTF-8 (IDs and names
// are the operator's) replaced rather than thrown on.
#include "server/net/results_api.h"

#include <nlohmann/json.hpp>

namespace zve::net {

std::string ResultsJson(const venue::Venue& venue, bool anonymous) {
  using json = nlohmann::ordered_json;
  json traders = json::array();
  for (const venue::Venue::ResultLine& r : venue.ResultLines()) {
    json row = {{"rank", r.rank}};
    if (anonymous) {
      row["number"] = r.number;
    } else {
      row["id"] = r.id;
      row["name"] = r.name;
    }
    row["equity_cents"] = r.equity_cents;
    row["pnl_cents"] = r.pnl_cents;
    row["trades"] = r.trades;
    row["shares"] = r.shares;
    row["connected"] = r.connected;
    traders.push_back(std::move(row));
  }
  const auto& lesson = venue.results_lesson();
  const json all = {
      {"lesson", lesson ? json{{"number", lesson->number}, {"name", lesson->name}} : json(nullptr)},
      {"traders", std::move(traders)}};
  return all.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zve::net
