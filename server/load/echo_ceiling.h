// The machine's loopback ceiling for zve-load's closed loop: the same connections, each with one
// order record in flight, against an echo server in this process that only sends back what it
// read, on as many threads as the exchange uses for its network. What the real server reaches is
// then read as a share of what loopback sockets and the generator allow on this machine at this
// hour. The load traders themselves are zve_load.cpp's.
#pragma once

#include <cstddef>

#include "server/load/load_common.h"

namespace zve::load {

// What one run of the echo loop measured.
struct EchoFigures {
  std::size_t connections = 0, server_threads = 0, client_threads = 0;
  double round_trips_per_second = 0;
  double p50_us = 0, p99_us = 0;
};

// Runs options.traders connections (options.threads loops on the client side) against an echo
// server of options.echo_threads threads for options.warmup and then options.seconds, one
// record of the order record's size in flight per connection.
EchoFigures RunEchoCeiling(const Options& options);
void PrintEchoCeiling(const EchoFigures& figures);

}  // namespace zve::load
