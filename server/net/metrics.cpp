// The metrics' text: each family with its HELP and TYPE lines, counters ending in _total, the
// histogram's buckets summed up to +Inf with its _sum and _count, times in seconds.
#include "server/net/metrics.h"

#include <cstdio>

namespace zve::net {

namespace {

// The name at index i labels refusals[i], so the order here must be that of RefusalKind. A name
// too many does not compile, but one too few leaves a null pointer at the end, which MetricsText
// would then append to a string: a new kind needs its name here.
constexpr std::array<const char*, static_cast<std::size_t>(venue::RefusalKind::kCount)>
    kRefusalNames = {"not_logged_on", "market_closed", "malformed",   "halted",
                     "day_numbers",   "open_shares",   "long",        "short",
                     "buying_power",  "cash",          "open_orders", "unknown_cancel"};

// Nine significant digits: whole numbers up to 999,999,999 are written exactly and larger ones are
// rounded to nine digits with an exponent. The longest result fits well within the 32 bytes.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Needed once per family, before its samples. The help text goes in unescaped, so it must hold no
// newline or backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The name may already carry its labels in braces; it is written as given, and no timestamp
// follows the value.
void Sample(std::string& out, const std::string& name, double value) {
  out += name + " " + Number(value) + "\n";
}

void One(std::string& out, const char* name, const char* type, const char* help, double value) {
  Family(out, name, type, help);
  Sample(out, name, value);
}

// A family with one sample per gateway: the desktop's exchange protocol and FIX.
void ByGateway(std::string& out, const char* name, const char* type, const char* help,
               double desktop, double fix) {
  Family(out, name, type, help);
  Sample(out, std::string(name) + "{gateway=\"desktop\"}", desktop);
  Sample(out, std::string(name) + "{gateway=\"fix\"}", fix);
}

// The buckets are stored apart but the format wants each to include all smaller ones, so the
// counts are added up on the way: 3, 2, 1 come out as 3, 5, 6. The caller writes the family's
// heading first.
void Histogram(std::string& out, const char* name, const LatencyHistogram::Reading& r) {
  std::uint64_t below = 0;
  for (std::size_t i = 0; i < LatencyHistogram::kBuckets; ++i) {
    below += r.counts[i];
    // Bounds are kept in microseconds and written in seconds, so a bound of 250 reads "0.00025".
    // The index past the last bound is the bucket for everything slower.
    const std::string le = i < LatencyHistogram::kBoundsUs.size()
                               ? Number(LatencyHistogram::kBoundsUs[i] / 1e6)
                               : std::string("+Inf");
    Sample(out, std::string(name) + "_bucket{le=\"" + le + "\"}", static_cast<double>(below));
  }
  Sample(out, std::string(name) + "_sum", static_cast<double>(r.sum_us) / 1e6);
  // Taken from the running total rather than from a counter of its own, so it always equals the
  // +Inf bucket, even when observations arrive during the reading.
  Sample(out, std::string(name) + "_count", static_cast<double>(below));
}

}  // namespace

// Takes no lock: two atomic additions, so threads may observe at the same time without waiting for
// each other.
void LatencyHistogram::Observe(std::int64_t us) {
  // A negative time would turn into a huge number in the unsigned sum below, so it counts as zero.
  if (us < 0) us = 0;
  // Finds the first bound not below the time, which needs the bounds in rising order. A time equal
  // to a bound belongs to that bucket, as "le" (less or equal) demands; one above them all ends at
  // the index after the last bound.
  std::size_t i = 0;
  while (i < kBoundsUs.size() && us > kBoundsUs[i]) ++i;
  // Relaxed order is enough because no other data is published through these counters; each
  // addition only has to be counted once.
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_us_.fetch_add(static_cast<std::uint64_t>(us), std::memory_order_relaxed);
}

// The values are loaded one by one, not as of one moment, so an observation made meanwhile may
// show in the sum and not yet in its bucket, or the other way round.
LatencyHistogram::Reading LatencyHistogram::Read() const {
  Reading r;
  for (std::size_t i = 0; i < kBuckets; ++i)
    r.counts[i] = counts_[i].load(std::memory_order_relaxed);
  r.sum_us = sum_us_.load(std::memory_order_relaxed);
  return r;
}

// Works only on the reading it is given, so the caller settles how and on which thread the numbers
// are gathered. Each family is written whole before the next begins, as the format asks.
std::string MetricsText(const MetricsReading& m) {
  std::string out;
  const auto d = [](auto v) { return static_cast<double>(v); };
  One(out, "zve_connections", "gauge", "Exchange connections open now.", d(m.connections_open));
  One(out, "zve_connections_accepted_total", "counter", "Exchange connections accepted.",
      d(m.connections_accepted));
  One(out, "zve_connections_refused_total", "counter",
      "Exchange connections refused for want of a slot.", d(m.connections_refused));
  One(out, "zve_logons_total", "counter", "Successful log-ons.", d(m.venue.logons));
  One(out, "zve_logon_failures_total", "counter", "Log-ons refused for a wrong ID or password.",
      d(m.venue.failed_logons));
  One(out, "zve_orders_total", "counter", "Traders' orders accepted.", d(m.venue.orders));
  const venue::Venue::Counters& v = m.venue;
  const venue::Venue::Presence& p = m.presence;
  ByGateway(out, "zve_gateway_connections", "gauge", "Connections open now, by gateway.",
            d(m.connections_open), d(p.program_connections));
  ByGateway(out, "zve_gateway_traders_connected", "gauge",
            "Traders with a logged-on session now, by gateway.", d(p.desktop_traders),
            d(p.program_traders));
  // Here and for the orders below, the desktop's share is the total less what came by FIX, so the
  // two samples add up to the family without the gateway label.
  ByGateway(out, "zve_gateway_logons_total", "counter", "Successful log-ons, by gateway.",
            d(v.logons - v.program_logons), d(v.program_logons));
  ByGateway(out, "zve_gateway_orders_total", "counter", "Traders' orders accepted, by gateway.",
            d(v.orders - v.program_orders), d(v.program_orders));
  Family(out, "zve_order_refusals_total", "counter", "Orders and cancels refused, by reason.");
  // Kinds with no refusals are written too, as 0, so each reason's series exists from the first
  // reading and a later rise can be seen.
  for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
    Sample(out, std::string("zve_order_refusals_total{reason=\"") + kRefusalNames[i] + "\"}",
           d(m.venue.refusals[i]));
  }
  One(out, "zve_executions_total", "counter", "Trades (one per fill, both sides together).",
      d(m.venue.executions));
  One(out, "zve_records_in_total", "counter", "Records taken from exchange connections.",
      d(m.records_in));
  One(out, "zve_records_out_total", "counter", "Records sent to exchange connections.",
      d(m.records_out));
  One(out, "zve_web_requests_total", "counter", "Web requests answered.", d(m.web_requests));
  One(out, "zve_journal_write_seconds", "gauge",
      "Time the last batch took from its hand-over to the journal's writer until appended.",
      m.journal_write_seconds);
  One(out, "zve_replies_waiting_bytes", "gauge", "Replies held until the journal has their batch.",
      d(m.replies_waiting_bytes));
  One(out, "zve_table_lag_rows", "gauge", "Rows in the journal not yet applied to the tables.",
      d(m.table_lag_rows));
  // The heading carries the bare name; Histogram adds _bucket, _sum and _count to that same name,
  // so both calls must be given the same one.
  Family(out, "zve_order_to_echo_seconds", "histogram",
         "From an order's arrival on a network thread until its connection's reply is written "
         "(the first order of each reply batch).");
  Histogram(out, "zve_order_to_echo_seconds", m.order_to_echo);
  return out;
}

}  // namespace zve::net
