// Every piece of state the client holds, defined here together so that one file shows all of it,
// and its start. Each piece is written by the module named beside it; the rest read it.
#include "app/client_state.h"

#include <cstdint>
#include <string>

#include "app/market_hours.h"
#include "link/connection.h"
#include "link/framing.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "trading/logon.h"
#include "trading/news.h"

namespace zv {

// The link: the connection, the pass clock, the byte counters and the status text.
LinkState Link;
// The link's framing: bytes received and not yet framed, and the buffers the market handlers
// read a quote or a bid and ask from.
std::string ReceiveBuffer;
records::QuoteRecord QuoteRecordBuffer{};
records::BidAskRecord BidAskRecordBuffer{};
// The market: the quote board's symbols, values, highlights and rendered cells, and the account.
QuoteBoardState QuoteBoard;
AccountState Account;
// Trading: the log-on session with its account record, and the news record being built.
SessionState Session;
records::NewsRecord NewsRecordBuffer{'1', '6'};
// The application's market-hours schedule.
std::int32_t MarketState = 0;

void StartClientState() {
  InitLink();  // also empties the ReceiveBuffer
  QuoteRecordBuffer = {};
  BidAskRecordBuffer = {};
  InitQuoteBoard();
  InitAccount();
  InitSession();
  NewsRecordBuffer = {'1', '6'};
  MarketState = 0;
}

}  // namespace zv
