// The server through real sockets on loopback: the address file and help pages, log-on, orders
// with their echoes, executions, account states and cancels, news, refusals, bad records, and
// records that arrive faster than the venue takes them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr std::string_view kSellLimit = "Sell 100    ZVN Limit   18.85 GTC         1";
constexpr std::string_view kBuyMarket = "Buy  100    ZVN Market        Day AON     2";

using ServerTest = TwoTradersTest;

// The client's request in its two sends, and its one receive of up to 1024 bytes.
std::string HttpGet(std::uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  const std::string line = "GET " + path + " HTTP/1.0\r\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  send(fd, "\r\n", 2, MSG_NOSIGNAL);
  std::string response;
  char chunk[1024];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) response.append(chunk, n);
  close(fd);
  return response;
}

TEST_F(ServerTest, WebSideServesAddressFileAndHelpPages) {
  Start();
  const std::string address = HttpGet(server->http_port(), "/space/quillnest/serverip.txt");
  EXPECT_LE(address.size(), 1024u);
  const std::size_t body = address.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(address.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(address.substr(body + 4), "192.0.2.7\r\n");
  EXPECT_EQ(HttpGet(server->http_port(), "/help/program.html").substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(HttpGet(server->http_port(), "/help/concept.html").substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(HttpGet(server->http_port(), "/etc/passwd").substr(0, 12), "HTTP/1.0 404");
}

TEST_F(ServerTest, LogOnFailureDoesNotSayWhichFieldAndCanBeRetried) {
  Start();
  WireClient client(server->exchange_port());
  client.LogOn("trader01", "wrong1");
  const std::string wrong_password = client.Next();
  client.LogOn("nobody99", "pass01");
  const std::string unknown_id = client.Next();
  EXPECT_EQ(wrong_password.substr(0, 2), "03");
  EXPECT_EQ(RecordText(wrong_password), RecordText(unknown_id));
  client.LogOn("trader01", "pass01");
  const std::string account = client.Next();
  ASSERT_EQ(account.substr(0, 2), "01");
  EXPECT_EQ(account.substr(2, 6), "000001");
  EXPECT_DOUBLE_EQ(BalanceOf(account), 100000.0);
}

TEST_F(ServerTest, TradeReachesBothSidesWithExecutionsAccountsAndEnds) {
  Start();
  auto seller = LoggedOn(1);
  auto buyer = LoggedOn(2);
  seller->Send(OrderRecord(kSellLimit));
  EXPECT_EQ(seller->Next(), OrderRecord(kSellLimit));
  buyer->Send(OrderRecord(kBuyMarket));
  EXPECT_EQ(buyer->Next(), OrderRecord(kBuyMarket));
  const std::string buy_fill = buyer->Next();
  EXPECT_EQ(RecordText(buy_fill).substr(0, 29), "Buy      100 ZVN   18.85 12:0");
  const std::string buyer_account = buyer->Next();
  EXPECT_EQ(SharesOf(buyer_account, 2), 100);
  EXPECT_DOUBLE_EQ(AverageOf(buyer_account, 2), 18.85);
  EXPECT_DOUBLE_EQ(BalanceOf(buyer_account), 100000.0);
  EXPECT_EQ(buyer->Next(), CancelRecord(kBuyMarket));

  EXPECT_EQ(RecordText(seller->Next()).substr(0, 24), "Sell     100 ZVN   18.85");
  EXPECT_EQ(SharesOf(seller->Next(), 2), -100);
  EXPECT_EQ(seller->Next(), CancelRecord(kSellLimit));
}

TEST_F(ServerTest, RefusedOrdersGetANotice) {
  Start("01-23");
  auto client = LoggedOn(1);
  const std::string refused[] = {
      "Sell 100    ZVN Limit   18.85 GTC         2",  // another trader's number
      "Sell 100    ZVN Limit   18.8  GTC         1",  // broken price
  };
  for (const std::string& line : refused) {
    client->Send(OrderRecord(line));
    EXPECT_EQ(client->Next().substr(0, 2), "03") << line;
  }
  server->TickAt(kNoon + 11 * 3'600'000 + 1'000);  // 23:00:01, closed
  client->Send(OrderRecord(kSellLimit));
  EXPECT_EQ(client->Next().substr(0, 2), "16");  // the closing headline
  const std::string closed = client->Next();
  EXPECT_EQ(closed.substr(0, 2), "03");
  EXPECT_NE(RecordText(closed).find("01:00 to 23:00"), std::string::npos);

  WireClient stranger(server->exchange_port());
  stranger.Send(OrderRecord(kSellLimit));
  EXPECT_EQ(stranger.Next().substr(0, 2), "03");
}

TEST_F(ServerTest, CancelTakesOnlyTheSendersOldestMatchingOrder) {
  Start();
  auto owner = LoggedOn(1);
  auto other = LoggedOn(2);
  owner->Send(OrderRecord(kSellLimit));
  owner->Send(OrderRecord(kSellLimit));
  EXPECT_EQ(owner->Next(), OrderRecord(kSellLimit));
  EXPECT_EQ(owner->Next(), OrderRecord(kSellLimit));

  other->Send(CancelRecord(kSellLimit));
  EXPECT_EQ(other->Next().substr(0, 2), "03");
  owner->Send(CancelRecord(kSellLimit));
  EXPECT_EQ(owner->Next(), CancelRecord(kSellLimit));

  // The one left is the newer: a fresh log-on lists it, and a buyer trades with it.
  auto again = LoggedOn(1);
  EXPECT_EQ(again->Next(), OrderRecord(kSellLimit));
  other->Send(OrderRecord(kBuyMarket));
  EXPECT_EQ(other->Next(), OrderRecord(kBuyMarket));
  const std::string fill = RecordText(other->Next());
  EXPECT_EQ(fill.substr(fill.size() - 6), "     1");  // the buyer's first order to trade today
}

TEST_F(ServerTest, DayOrdersEndAtTheCloseAndGtcOrdersStay) {
  Start("01-23");
  auto client = LoggedOn(1);
  const std::string day = "Buy  100    ZVH Limit   10.00 Day         1";
  const std::string gtc = "Buy  100    ZVH Limit   10.00 GTC         1";
  client->Send(OrderRecord(day));
  client->Send(OrderRecord(gtc));
  EXPECT_EQ(client->Next(), OrderRecord(day));
  EXPECT_EQ(client->Next(), OrderRecord(gtc));
  server->TickAt(kNoon + 11 * 3'600'000);  // 23:00:00
  EXPECT_EQ(client->Next(), CancelRecord(day));
  EXPECT_EQ(client->Next().substr(0, 2), "16");  // the closing headline
  auto again = LoggedOn(1);
  EXPECT_EQ(again->Next(), OrderRecord(gtc));
}

TEST_F(ServerTest, NewsGoesToEveryoneOnlyUnderTheSendersNumber) {
  Start();
  // Connected first: the server accepts in order, so the watcher is known before the author.
  WireClient watcher(server->exchange_port());
  auto author = LoggedOn(1);
  const std::string news = "    1 12:00 Rates unchanged";
  author->Send(NewsRecord(news));
  EXPECT_EQ(RecordText(author->Next()), news);
  EXPECT_EQ(RecordText(watcher.Next()), news);
  author->Send(NewsRecord("    2 12:00 Pretending to be trader 2"));
  EXPECT_EQ(author->Next().substr(0, 2), "03");
}

TEST_F(ServerTest, BadRecordsCloseOnlyTheirConnection) {
  Start();
  auto healthy = LoggedOn(1);
  const std::string bad[] = {"99", std::string("00") + std::string(64, 'x')};
  for (const std::string& bytes : bad) {
    WireClient client(server->exchange_port());
    client.Send(bytes);
    EXPECT_TRUE(client.ClosedByServer()) << bytes.substr(0, 2);
  }
  healthy->Send(OrderRecord(kSellLimit));
  EXPECT_EQ(healthy->Next(), OrderRecord(kSellLimit));
}

// add-trader writes to the database of a running server; the new trader can log on at once.
TEST_F(ServerTest, TraderAddedWhileRunningCanLogOn) {
  Start();
  {
    accounts::Store store(dir.Path("zve.db"));
    ASSERT_TRUE(store.AddTrader("trader03", TestHash("pass03"), 2'500'000));
  }
  auto client = std::make_unique<WireClient>(server->exchange_port());
  client->LogOn("trader03", "pass03");
  const std::string account = client->Next();
  ASSERT_EQ(account.substr(0, 2), "01");
  EXPECT_EQ(account.substr(2, 6), "000003");
  EXPECT_DOUBLE_EQ(BalanceOf(account), 25000.0);
}

// The log-on's password check holds the connection's records back while far more than the
// server reads ahead arrives behind it; every one of them is still taken, in order, once the
// check is done.
TEST_F(ServerTest, RecordsQueuedBehindALogOnAreAllTaken) {
  Start();
  constexpr int kOrders = 3000;  // about 135 KB, twice what is read ahead of the venue
  // One share each, so that all of them fit the trader's buying power.
  constexpr std::string_view kSmallSell = "Sell 1      ZVN Limit   18.85 GTC         1";
  WireClient client(server->exchange_port());
  std::string flood;
  for (int i = 0; i < kOrders; ++i) flood += OrderRecord(kSmallSell);
  client.LogOn("trader01", "pass01");
  client.Send(flood);
  EXPECT_EQ(client.Next().substr(0, 2), "01");
  int echoes = 0;
  while (echoes < kOrders && client.Next() == OrderRecord(kSmallSell)) ++echoes;
  EXPECT_EQ(echoes, kOrders);
}

// A profile or top -H names the server's threads by what each does.
TEST_F(ServerTest, EachOfTheServersThreadsIsNamedForItsPart) {
  Start();
  LoggedOn(1);  // a password check has run on a worker
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  for (const char* part :
       {"zve-venue", "zve-net-0", "zve-writer", "zve-tables", "zve-checkpoint", "zve-check"}) {
    EXPECT_EQ(names.count(part), 1u) << part;
  }
}

}  // namespace
}  // namespace zve::testing
