// The link smoke program: the client's link over real Winsock under the real clock, against the
// stand-in web host and exchange, checked through the headless UI; plus the Win32 file calls.
// Winsock 2 must come before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/client_state.h"
#include "app/main_loop.h"
#include "link/connection.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "platform/platform.h"
#include "tests/smoke/smoke_server.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv::smoke {
namespace {

constexpr int kPassLimit = 200;  // about ten seconds of passes: the loopback needs a few
constexpr std::uint32_t kPassPauseMs = 50;
constexpr char kNoticeText[] = "Smoke notice: the exchange speaks";
constexpr char kOffLineText[] = "ZVE server may be off-line.\r\nConnect retry in 5 minutes.";
constexpr int kBidRow = 0;  // ZVC
constexpr int kBidColumn = 6;

std::vector<std::string> failures;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) failures.push_back(what);
}

std::string ExchangeBytes() {
  records::BidAskRecord bid_ask{};
  bid_ask[0] = '0';
  bid_ask[1] = '4';
  records::WriteText(bid_ask.data(), records::bid_ask::kSymbol, records::kSymbolSize, "ZVC");
  records::WriteDouble(bid_ask.data(), records::bid_ask::kBid, 101.25);
  records::WriteDouble(bid_ask.data(), records::bid_ask::kAsk, 101.5);
  const std::string notice = records::TextRecord(records::kNoticeCode, records::kNoticeSize,
                                                 std::string_view(kNoticeText));
  return std::string(bid_ask.begin(), bid_ask.end()) + notice;
}

bool MessageShown(const std::string& text) {
  for (const auto& m : ui::headless::Messages())
    if (m.text == text) return true;
  return false;
}

void PrintMessages() {
  for (const auto& m : ui::headless::Messages())
    std::printf("     message box: \"%s\"\n", m.text.c_str());
}

// Runs passes the way the main loop does until the condition holds; false if it never did.
template <typename Condition>
bool RunPassesUntil(Condition done) {
  for (int pass = 0; pass < kPassLimit; ++pass) {
    RunPass();
    if (done()) return true;
    platform::Sleep(kPassPauseMs);
  }
  return false;
}

void StartClient() {
  ui::headless::Reset();
  StartClientState();
  SetListHeaders();
}

// Discovery on port 80, the connect on 455, the records received, framed and dispatched; then
// the server goes away and the error poll notices.
void CheckLink(SmokeServer& server) {
  StartClient();
  const std::string rx_before = ui::headless::StatusPart(3);
  const bool received = RunPassesUntil([] { return MessageShown(kNoticeText); });
  Check(server.WebRequests() >= 1, "discovery asked the web host for the address file");
  Check(server.LastWebRequest() == "GET /space/quillnest/serverip.txt HTTP/1.0\r\n\r\n",
        "the request is the 46-byte GET");
  Check(server.ExchangeConnections() == 1, "the client connected to port 455");
  Check(received, "the notice record was shown in a message box");
  const std::string expected_rx =
      "Rx:" + std::to_string(records::kBidAskSize + records::kNoticeSize);
  Check(ui::headless::StatusPart(3) == expected_rx,
        "Rx part grew from \"" + rx_before + "\" to \"" + ui::headless::StatusPart(3) + "\"");
  const std::string bid = ui::headless::State(ui::QuoteCell(kBidRow, kBidColumn)).text;
  Check(bid.find("101.25") != std::string::npos, "ZVC's bid cell shows 101.25: \"" + bid + "\"");
  Check(!MessageShown(kOffLineText), "no off-line message while the server is up");

  server.CloseExchange();
  const bool noticed = RunPassesUntil([] { return MessageShown(kOffLineText); });
  Check(noticed, "the server closing the connection is reported by the error poll");
  Check(Link.ExchangeSocket == platform::kNoSocket, "the connection was dropped");
  if (!failures.empty()) PrintMessages();
}

// A loopback port that was free a moment ago: bound by the system's choice, then let go.
unsigned short ClosedPort() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(s);
  return ::ntohs(address.sin_port);
}

// A non-blocking connect to a port nobody listens on must come out of the error poll.
void CheckFailedConnect() {
  platform::StartSockets();
  const platform::Socket s = platform::OpenTcpSocket();
  platform::SetNonBlocking(s);
  const platform::ConnectResult result = platform::Connect(s, "127.0.0.1", ClosedPort());
  bool reported = result == platform::ConnectResult::kFailed;
  for (int i = 0; i < kPassLimit && !reported; ++i) {
    reported = platform::PollError(s) == platform::PollResult::kYes;
    if (!reported) platform::Sleep(kPassPauseMs);
  }
  Check(reported, "a refused connect is reported by the error poll");
  Check(platform::PollWritable(s) != platform::PollResult::kYes,
        "a refused socket is not writable");
  platform::Close(s);
  Check(platform::PollError(platform::kNoSocket) == platform::PollResult::kFailed,
        "polling no socket fails");
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Journals: backslash and forward-slash paths, folder case ignored, appends, a file in the way.
void CheckFiles() {
  char temp[MAX_PATH];
  ::GetTempPathA(sizeof temp, temp);
  const std::string root =
      std::string(temp) + "zv-smoke-" + std::to_string(::GetCurrentProcessId());
  Check(platform::CreateFolder(root) && platform::CreateFolder(root + "\\Trades"), "folders made");
  Check(platform::AppendToFile(root + "\\trades\\ex7-261222.txt", "one\r\n") &&
            platform::AppendToFile(root + "/TRADES/ex7-261222.txt", "two\r\n"),
        "appended through both spellings of the path");
  Check(FileText(root + "\\Trades\\ex7-261222.txt") == "one\r\ntwo\r\n", "the file holds both");
  Check(!platform::CreateFolder(root + "\\trades\\ex7-261222.txt"), "no folder over a file");
  Check(!platform::AppendToFile(root + "\\missing\\a.txt", "x"), "no file in a missing folder");
  ::DeleteFileA((root + "\\Trades\\ex7-261222.txt").c_str());
  ::RemoveDirectoryA((root + "\\Trades").c_str());
  ::RemoveDirectoryA(root.c_str());
}

}  // namespace
}  // namespace zv::smoke

int main() {
  using namespace zv::smoke;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  CheckFiles();
  CheckFailedConnect();
  SmokeServer server(ExchangeBytes());
  const std::string started = server.Start();
  if (!started.empty()) {
    std::printf("FAIL %s\n", started.c_str());
    return 2;
  }
  CheckLink(server);
  server.Stop();
  std::printf("%s\n", failures.empty() ? "zv_smoke: all checks passed" : "zv_smoke: FAILED");
  return failures.empty() ? 0 : 1;
}
