// The server's metrics in the Prometheus text format: the order-to-echo latency histogram that
// the network threads fill, and the figures the venue's thread reads together for one answer.
// The counters themselves live where their events happen (the venue, the server's sessions).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "server/venue/venue.h"

namespace zve::net {

// Observed from any thread with relaxed atomics: one add per bucket and one to the sum, no lock.
class LatencyHistogram {
 public:
  // Upper bounds of the buckets, in microseconds; a last bucket takes everything above.
  static constexpr std::array<std::int64_t, 14> kBoundsUs = {
      50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000};
  static constexpr std::size_t kBuckets = kBoundsUs.size() + 1;

  struct Reading {
    std::array<std::uint64_t, kBuckets> counts{};  // per bucket, not summed up
    std::uint64_t sum_us = 0;
  };

  void Observe(std::int64_t us);
  Reading Read() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets> counts_{};
  std::atomic<std::uint64_t> sum_us_{0};
};

// Everything one answer to /metrics shows, gathered on the venue's thread.
struct MetricsReading {
  std::size_t connections_open = 0;
  std::uint64_t connections_accepted = 0, connections_refused = 0;
  std::uint64_t records_in = 0, records_out = 0;
  std::uint64_t web_requests = 0;
  venue::Venue::Counters venue;
  venue::Venue::Presence presence;        // its desktop connections are the venue's view of them
  double journal_write_seconds = 0;       // the last batch: handed to the writer until appended
  std::size_t replies_waiting_bytes = 0;  // replies held until their batch is in the journal
  std::size_t table_lag_rows = 0;         // in the journal, not yet in the tables
  LatencyHistogram::Reading order_to_echo;
};

// The reading in the text exposition format, version 0.0.4.
std::string MetricsText(const MetricsReading& m);

}  // namespace zve::net
