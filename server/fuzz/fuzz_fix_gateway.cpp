// libFuzzer target: arbitrary bytes as one FIX connection's stream into the gateway's session
// layer, with every log-on let in, so that what follows a Logon (orders, cancels, market-data
// requests, resends, malformed groups) is explored as much as the Logon itself.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/fix/gateway.h"

namespace {

// The session layer with a store in a temporary folder, made once; links are numbered anew for
// each input, and each input's connection is closed after it.
struct World {
  World() {
    char temp[] = "/tmp/zve-fuzz-fix-XXXXXX";
    if (!mkdtemp(temp)) std::abort();
    zve::fix::GatewayConfig config;
    config.store_folder = temp;
    zve::fix::Exchange exchange;
    exchange.write = [](zve::fix::LinkId, const std::string&) {};
    exchange.close = [](zve::fix::LinkId) {};
    exchange.log_on = [this](zve::fix::LinkId link, const std::string&, std::string&) {
      answered = link;
    };
    exchange.order = [](zve::fix::LinkId, const zve::venue::ClientOrder&, const std::string&) {};
    exchange.cancel = [](zve::fix::LinkId, const std::string&, const std::string&, bool) {};
    exchange.status = [](zve::fix::LinkId, const std::string&) {};
    gateway = std::make_unique<zve::fix::Gateway>(config, exchange);
  }
  std::unique_ptr<zve::fix::Gateway> gateway;
  zve::fix::LinkId next = 1, answered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const zve::fix::LinkId link = world.next++;
  world.gateway->Opened(link, "127.0.0.1");
  // The first half of the input reaches the gateway before the log-on is answered, the rest
  // after it.
  const std::size_t half = size / 2;
  const char* bytes = reinterpret_cast<const char*>(data);
  world.gateway->Received(link, bytes, half);
  if (world.answered == link) world.gateway->LogOnAnswered(link, 1, "");
  world.gateway->Received(link, bytes + half, size - half);
  world.gateway->Tick();
  world.gateway->Closed(link);
  return 0;
}
