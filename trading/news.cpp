// News publishing: keeps the news box within one line's worth of text and sends the trader's news
// as a NewsRecord. Received news goes into the news list, not through here.
#include "trading/news.h"

#include <string>

#include "link/main_loop.h"
#include "market/picture_format.h"
#include "trading/logon.h"
#include "ui/ui_ops.h"

namespace zv {

records::NewsRecord NewsRecordBuffer{'1', '6'};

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

}  // namespace

void CheckNewsLength(int /*virtual_key*/) {
  if (ui::TextLength(Control::kNewsBox) <= kNewsTextLimit) return;
  ui::ShowMessage("Text too long");
  // Read after the message box: the trader may have typed on while it was open.
  ui::SetText(Control::kNewsBox, ui::GetText(Control::kNewsBox).substr(0, kNewsTextLimit));
}

void PublishNews() {
  if (!Session.LoggedOn) {
    ui::ShowMessage("Please log on to publish news");
    return;
  }
  const std::string text = ui::GetText(Control::kNewsBox);
  if (text.empty()) {
    ui::ShowMessage("No text to send");
    return;
  }
  NewsRecordBuffer[0] = records::kNewsCode[0];
  NewsRecordBuffer[1] = records::kNewsCode[1];
  records::WriteText(NewsRecordBuffer.data(), records::news::kLine, records::news::kLineSize,
                     NewsLine(text));
  // Taken before events run: a second Send handled inside the pump rewrites the buffer, and this
  // publication must still go out as the trader wrote it.
  const std::string record(NewsRecordBuffer.begin(), NewsRecordBuffer.end());
  ui::SetText(Control::kNewsBox, "");
  ui::PumpEvents();
  SendRecord(record);
}

}  // namespace zv
