// The link test fixture and record builders; the loopback peers are defined beside them.
#include "tests/support/link_fixture.h"
#include "app/client_state.h"

#include "link/connection.h"
#include "link/framing.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv::test {

void LinkTest::SetUp() {
  platform::testing::UseTestClock(kStartTick, kStartUtc);
  platform::testing::ClearFaults();
  ui::headless::Reset();
  StartClientState();
  QuoteRecordBuffer = {};
  BidAskRecordBuffer = {};
  SetListHeaders();  // as at start-up: the lists' line 0
}

void LinkTest::TearDown() {
  DropConnection();  // a socket left by a test must not reach the next one
  ui::headless::Reset();
  platform::testing::ClearFaults();
  platform::testing::UseSystemClock();
}

std::string QuoteRecordBytes(std::string_view symbol, double last) {
  records::QuoteRecord r{};
  r[0] = '0';
  r[1] = '0';
  std::copy(symbol.begin(), symbol.begin() + std::min<std::size_t>(symbol.size(), 4),
            r.begin() + records::quote::kSymbol);
  records::WriteDouble(r.data(), records::quote::kLast, last);
  records::WriteInt32(r.data(), records::quote::kVolume, 1000);
  return std::string(r.begin(), r.end());
}

std::string BidAskRecordBytes(std::string_view symbol, double bid, double ask) {
  records::BidAskRecord r{};
  r[0] = '0';
  r[1] = '4';
  std::copy(symbol.begin(), symbol.begin() + std::min<std::size_t>(symbol.size(), 4),
            r.begin() + records::bid_ask::kSymbol);
  records::WriteDouble(r.data(), records::bid_ask::kBid, bid);
  records::WriteDouble(r.data(), records::bid_ask::kAsk, ask);
  return std::string(r.begin(), r.end());
}

}  // namespace zv::test
