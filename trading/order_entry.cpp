// Order entry: the form's start-up state, the price pre-fill from the quote board, and the Buy and
// Sell handler that turns the form into the fixed-column order text. The wire layout is
// the records'.
#include "trading/order_entry.h"

#include <cmath>

#include "link/connection.h"
#include "link/records.h"
#include "market/picture_format.h"
#include "market/quote_board.h"
#include "trading/logon.h"
#include "trading/text_value.h"

namespace zv {
namespace {

using ui::Control;

// Widths within the order text's fields, whose own widths are the records'.
constexpr std::size_t kSideAndSharesWidth = records::order::kSideAndSharesSize;
constexpr std::size_t kSideWidth = 5;
constexpr std::size_t kMaxSharesText = kSideAndSharesWidth - kSideWidth;
constexpr std::size_t kPriceDigitsWidth = 7;  // "####.##" for prices below 10000
constexpr std::string_view kMarketItem = "Market";
constexpr std::string_view kNoPrice = "        ";

constexpr std::string_view kNotLoggedOn = "Please log on to place orders";
constexpr std::string_view kBadShares = "Edit number of shares";
constexpr std::string_view kBadPrice = "Invalid price";

// Set while a Buy or Sell click is handled: message boxes and SendRecord let window events run, so
// a second click can arrive inside the first and must do nothing.
bool order_busy = false;

// The first field: the side word and the shares text as typed, padded to 12. Empty when the count
// is not positive or the text would not fit its columns.
std::string SideAndShares(std::string_view side_word) {
  const std::string shares = ui::GetText(Control::kSharesBox);
  if (!(LeadingNumber(shares) > 0) || shares.size() > kMaxSharesText) return "";
  std::string field(side_word);
  field += shares;
  if (field.size() < kSideAndSharesWidth) field.resize(kSideAndSharesWidth, ' ');
  return field;
}

// The price field for Limit and Stop: the price cut to two decimals and a space. Empty when the
// price is not a positive finite number below 10000. Its number begins after spaces, as the
// shares' does: a price typed after a Tab is no number. What follows the number is not read.
std::string PriceField() {
  const double price = LeadingNumber(ui::GetText(Control::kPriceBox));
  if (!(price > 0) || !std::isfinite(price)) return "";
  std::string field = PictureFormat(price, "####.##");
  if (field.size() != kPriceDigitsWidth) return "";
  field += ' ';
  return field;
}

}  // namespace

void BuildOrderForm() {
  ui::SetText(Control::kBuyButton, "Buy  ");
  ui::SetText(Control::kSellButton, "Sell ");
  ui::SetText(Control::kSharesBox, "100");
  ui::SetText(Control::kSharesLabel, "shares of");
  for (std::size_t i = 0; i < records::kInstrumentCount; ++i)
    ui::ComboInsert(Control::kSymbolBox, static_cast<int>(i), records::kSymbolFields[i]);
  const std::string_view order_types[] = {kMarketItem, "Limit ", "Stop  "};
  for (int i = 0; i < 3; ++i) ui::ComboInsert(Control::kOrderTypeBox, i, order_types[i]);
  ui::ComboAppend(Control::kTimeInForceBox, "Day ");
  ui::ComboAppend(Control::kTimeInForceBox, "GTC ");
  ui::ComboInsert(Control::kAonBox, 0, "AON");
  ui::ComboInsert(Control::kAonBox, 1, "   ");
  for (Control box :
       {Control::kSymbolBox, Control::kOrderTypeBox, Control::kTimeInForceBox, Control::kAonBox}) {
    ui::ComboSelect(box, 0);
  }
  ui::SetText(Control::kPriceBox, "");
  ui::Show(Control::kPriceBox, false);
}

void SubmitOrder(ui::Control pressed_button) {
  if (order_busy) return;
  order_busy = true;
  const std::string side_word = ui::GetText(pressed_button);
  if (!Session.LoggedOn) {
    ui::ShowMessage(kNotLoggedOn);
  } else {
    const std::string text = BuildOrderText(side_word);
    if (!text.empty()) SendRecord(std::string(records::kOrderCode) + text);
  }
  order_busy = false;
}

std::string BuildOrderText(std::string_view side_word) {
  const std::string side_and_shares = SideAndShares(side_word);
  if (side_and_shares.empty()) {
    ui::ShowMessage(kBadShares);
    return "";
  }
  const std::string order_type = ui::ComboText(Control::kOrderTypeBox);
  std::string price(kNoPrice);  // a market order never reads the price box
  if (order_type != kMarketItem) {
    price = PriceField();
    if (price.empty()) {
      ui::ShowMessage(kBadPrice);
      return "";
    }
  }
  const std::string symbol = ui::ComboText(Control::kSymbolBox);
  const std::string time_in_force = ui::ComboText(Control::kTimeInForceBox);
  const std::string all_or_none = ui::ComboText(Control::kAonBox);
  const std::string trader = PictureFormat(Session.TraderNumber, "######");
  const std::string text = records::order::JoinText(
      {side_and_shares, symbol, order_type, price, time_in_force, all_or_none, trader});
  // A trader number too wide for its columns can only come from a malformed account record; the
  // remedy is a fresh log-on, so the trader is told that. The same guard keeps any other field of
  // the wrong width (a drop-down with nothing selected) off the wire.
  if (text.empty()) ui::ShowMessage(kNotLoggedOn);
  return text;
}

void FillPriceFromQuote() {
  const int row = ui::ComboSelection(Control::kSymbolBox);
  if (row < 0 || row >= ui::kBoardRows) return;
  ui::SetText(Control::kPriceBox, LastText(row));
}

void OnSymbolChanged() {
  FillPriceFromQuote();
}

void OnOrderTypeChanged() {
  if (ui::ComboSelection(Control::kOrderTypeBox) > 0) {
    ui::Show(Control::kPriceBox, true);
    FillPriceFromQuote();
  } else {
    ui::Show(Control::kPriceBox, false);
  }
}

}  // namespace zv
