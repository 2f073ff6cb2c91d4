// libFuzzer target: arbitrary bytes as one connection's stream into the record intake and the
// venue (log-on, orders, cancels, news), and as an order text into the strict parser.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "server/accounts/store.h"
#include "server/engine/order_text.h"
#include "server/net/intake.h"
#include "server/venue/venue.h"

namespace {

// Accepts every password check without running it: the fuzzer explores what follows a log-on
// rather than spending its time in Argon2.
class NullTransport final : public zve::venue::Transport {
 public:
  void Send(zve::venue::ConnId, std::string_view) override {}
  void Close(zve::venue::ConnId) override {}
  void Pause(zve::venue::ConnId) override {}
  void Resume(zve::venue::ConnId, std::int64_t) override {}
  bool Offload(zve::venue::ConnId, std::function<bool()>, std::function<void(bool)> done) override {
    done(true);
    return true;
  }
};

// A fresh exchange every few hundred inputs, so that open orders piling up do not slow the
// fuzzer down or grow its memory without end.
constexpr int kInputsPerWorld = 500;

struct World {
  World() : store(":memory:"), clock(1'797'854'400'000) {
    static const std::string hash = zve::accounts::HashPassword("pass01");
    store.AddTrader("trader01", hash, 10'000'000);
    zve::venue::VenueConfig config;
    config.market_makers = false;
    config.expected_open_orders = 1024;  // a run holds a handful; a fresh venue per input
    venue = std::make_unique<zve::venue::Venue>(store, clock, transport, config);
  }
  zve::accounts::Store store;
  zve::ManualClock clock;
  NullTransport transport;
  std::unique_ptr<zve::venue::Venue> venue;
  zve::venue::ConnId next = 1;
};

void CheckParser(std::string_view text) {
  const auto result = zve::engine::ParseOrderText(text);
  if (!result.order) return;
  const auto& o = *result.order;
  if (o.shares < 1 || o.shares > zve::engine::kMaxShares || o.price < 0 ||
      o.price > zve::engine::kMaxPrice || o.instrument < 0 || o.instrument > 3 || o.trader <= 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<World> current;
  static int inputs = 0;
  if (!current || ++inputs % kInputsPerWorld == 0) current = std::make_unique<World>();
  World& world = *current;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckParser(bytes.substr(0, zve::engine::kOrderTextSize));
  const zve::venue::ConnId conn = world.next++;
  world.venue->Connected(conn);
  zve::net::TakeRecords(bytes, [&](std::string_view record) {
    return world.venue->Receive(conn, record) ? zve::net::Take::kMore : zve::net::Take::kBad;
  });
  world.clock.Advance(1000);
  world.venue->Tick();
  world.venue->PublishQuotes();
  world.venue->Disconnected(conn);
  world.venue->Persist();
  return 0;
}
