// News publishing: keeps the news box within one line's worth of text and sends the trader's news
// as a NewsRecord. Received news goes into the news list, not through here.
#include "trading/news.h"

#include <string>

#include "link/connection.h"
#include "market/picture_format.h"
#include "trading/logon.h"
#include "ui/ui_ops.h"

namespace zv {

namespace {

using ui::Control;

// The hours and minutes of ClockText ("HH:mm:ss UTC").
constexpr std::size_t kClockMinutesWidth = 5;

// Trader number, time and text: 90 characters for a five-digit number and a full news box.
std::string NewsLine(const std::string& text) {
  std::string line = PictureFormat(Session.TraderNumber, "#####");
  line += ' ';
  line += std::string_view(Link.ClockText).substr(0, kClockMinutesWidth);
  line += ' ';
  line += text;
  return line;
}

// Set while a Send click is handled: message boxes and SendRecord let window events run, and a
// second click arriving there (the box already emptied) must do nothing, as Buy and Sell do.
bool publish_busy = false;

// Builds the record in the one buffer and sends it, the box emptied first.
void SendNews(const std::string& text) {
  NewsRecordBuffer[0] = records::kNewsCode[0];
  NewsRecordBuffer[1] = records::kNewsCode[1];
  records::WriteText(NewsRecordBuffer.data(), records::news::kLine, records::news::kLineSize,
                     NewsLine(text));
  // Taken before events run, so what goes out is this publication as the trader wrote it,
  // whatever else touches the one buffer meanwhile.
  const std::string record(NewsRecordBuffer.begin(), NewsRecordBuffer.end());
  ui::SetText(Control::kNewsBox, "");
  ui::PumpEvents();
  SendRecord(record);
}

}  // namespace

void CheckNewsLength() {
  if (ui::TextLength(Control::kNewsBox) <= kNewsTextLimit) return;
  ui::ShowMessage("Text too long");
  // Read after the message box: the trader may have typed on while it was open.
  ui::SetText(Control::kNewsBox, ui::GetText(Control::kNewsBox).substr(0, kNewsTextLimit));
}

void PublishNews() {
  if (publish_busy) return;
  publish_busy = true;
  if (!Session.LoggedOn) {
    ui::ShowMessage("Please log on to publish news");
  } else {
    const std::string text = ui::GetText(Control::kNewsBox);
    if (text.empty()) {
      ui::ShowMessage("No text to send");
    } else {
      SendNews(text);
    }
  }
  publish_busy = false;
}

}  // namespace zv
