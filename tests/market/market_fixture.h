// A fixture that starts the quote board and the account on the headless UI and the test clock,
// and builders of the quote, bid/ask and account records the board is fed with.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "app/client_state.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv::test {

// Well away from 0, which as a highlight time means "at rest".
inline constexpr std::uint32_t kBoardStartTick = 5'000'000;

// Defaults of 0 let a test name just the fields it needs; the others go into the record as 0 and
// overwrite what the row showed.
struct Quote {
  double last = 0, change = 0, percent = 0, high = 0, low = 0, open = 0;
  std::int32_t volume = 0;
};

inline records::QuoteRecord QuoteRecordOf(std::string_view symbol, const Quote& q) {
  namespace f = records::quote;
  // The two leading characters differ between the quote, bid/ask and account records. The
  // remaining bytes start as 0, so a symbol shorter than its field is followed by a NUL.
  records::QuoteRecord r{'0', '0'};
  // A symbol longer than the field is cut at its end instead of spilling into the bytes behind it.
  for (std::size_t i = 0; i < symbol.size() && i < records::kSymbolSize; ++i) {
    r[f::kSymbol + i] = static_cast<std::uint8_t>(symbol[i]);
  }
  records::WriteDouble(r.data(), f::kLast, q.last);
  records::WriteDouble(r.data(), f::kChange, q.change);
  records::WriteDouble(r.data(), f::kPercent, q.percent);
  records::WriteDouble(r.data(), f::kHigh, q.high);
  records::WriteDouble(r.data(), f::kLow, q.low);
  records::WriteDouble(r.data(), f::kOpen, q.open);
  records::WriteInt32(r.data(), f::kVolume, q.volume);
  return r;
}

inline records::BidAskRecord BidAskRecordOf(std::string_view symbol, double bid, double ask) {
  namespace f = records::bid_ask;
  records::BidAskRecord r{'0', '4'};
  for (std::size_t i = 0; i < symbol.size() && i < records::kSymbolSize; ++i) {
    r[f::kSymbol + i] = static_cast<std::uint8_t>(symbol[i]);
  }
  records::WriteDouble(r.data(), f::kBid, bid);
  records::WriteDouble(r.data(), f::kAsk, ask);
  return r;
}

// Negative shares are a short position; the default is an empty one.
struct Position {
  std::int32_t shares = 0;
  double average = 0;
};

inline records::AccountRecord AccountRecordOf(std::string_view trader,
                                              const std::array<Position, 4>& positions,
                                              double balance) {
  namespace f = records::account;
  records::AccountRecord r{'0', '1'};
  records::WriteText(r.data(), f::kTraderNumberText, f::kTraderNumberTextSize, trader);
  for (int row = 0; row < 4; ++row) {
    // Share counts lie 4 bytes apart and averages 8, in board row order: row 2 is at kShares0 + 8
    // and kAverage0 + 16.
    records::WriteInt32(r.data(), f::kShares0 + 4 * row, positions[row].shares);
    records::WriteDouble(r.data(), f::kAverage0 + 8 * row, positions[row].average);
  }
  records::WriteDouble(r.data(), f::kBalance, balance);
  return r;
}

class BoardTest : public ::testing::Test {
 protected:
  // The test clock and the emptied headless UI must be in place before the start-up calls, which
  // write the first cell texts; a Reset after them would wipe those.
  void SetUp() override {
    platform::testing::UseTestClock(kBoardStartTick, {2026, 12, 22, 12, 0, 0, 0});
    ui::headless::Reset();
    StartClientState();
    StartQuoteBoardCells();
    // This global outlives a test, so a logged-on flag or stored record from the test before must
    // not carry over.
    Session = SessionState{};
  }
  void TearDown() override {
    ui::headless::Reset();
    platform::testing::UseSystemClock();
  }

  // Hands out the live state, so a test that compares before and after has to copy it.
  static ui::headless::ControlState& Cell(int row, int col) {
    return ui::headless::State(ui::QuoteCell(row, col));
  }
  static const std::string& Text(int row, int col) { return Cell(row, col).text; }
  static ui::Colour Background(int row, int col) { return Cell(row, col).background; }
  static ui::Colour TextColour(int row, int col) { return Cell(row, col).text_colour; }
};

}  // namespace zv::test
