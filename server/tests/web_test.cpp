// The web side beyond the client's files: request heads read by the parser, /metrics checked by
// a strict reader of the Prometheus text format against what traders did, and the market API's
// JSON, over real loopback sockets.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>

#include "server/net/http.h"
#include "server/net/market_api.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using nlohmann::json;

// Each row pairs a request head with the path GetPath must return, and nullopt stands for a
// refused head. The second row shows the query cut off at the question mark, and the third and
// fourth that bare newlines may end the lines. The refused rows cover another method, HTTP/2.0, an
// absolute URL, an escape byte in the path and a header line with no colon.
TEST(HttpHead, OnlyWellFormedGetRequestsHaveAPath) {
  const struct {
    const char* head;
    std::optional<std::string> path;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "/"},
      {"GET /api/market?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", "/api/market"},
      {"GET /metrics HTTP/1.0\n\n", "/metrics"},
      {"GET /metrics HTTP/1.0\nHost: a\n\n", "/metrics"},
      {"POST / HTTP/1.0\r\n\r\n", std::nullopt},
      {"GET / HTTP/2.0\r\n\r\n", std::nullopt},
      {"GET http://elsewhere/ HTTP/1.0\r\n\r\n", std::nullopt},
      {"GET /\x1b[2K HTTP/1.0\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nBad header line\r\n\r\n", std::nullopt},
      {"hello\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::GetPath(c.head), c.path) << c.head;
}

TEST(MarketState, NextOpenOrCloseFollowsTheHours) {
  constexpr std::int64_t kHour = 3'600'000;
  const std::int64_t midnight = kNoon - 12 * kHour;
  // The hours are open from 01:00 up to 23:00, so the rows below can test both sides of each edge.
  const venue::Schedule hours = *venue::Schedule::Parse("01-23");
  const struct {
    std::int64_t now, next;
  } cases[] = {
      {midnight + kHour / 2, midnight + kHour},        // closed: opens at 01:00
      {kNoon, midnight + 23 * kHour},                  // open: closes at 23:00
      {midnight + 23 * kHour, midnight + 25 * kHour},  // at the close: opens tomorrow
      {midnight + 23 * kHour + kHour / 2, midnight + 25 * kHour},
  };
  // The close itself already counts as closed: at hour 23 the next change is hour 25, which is
  // 01:00 the next day, and not hour 23 again.
  for (const auto& c : cases) EXPECT_EQ(net::NextSessionChange(hours, c.now), c.next) << c.now;
  EXPECT_EQ(net::NextSessionChange(venue::Schedule::Always(), kNoon), std::nullopt);
}

// One sample of the text format: its name, its labels as written, and its value.
struct Sample {
  // The labels keep their braces and quotes, and are empty for a sample written without any.
  std::string name, labels;
  double value;
};

double ReadValue(const std::string& text) {
  if (text == "+Inf") return HUGE_VAL;
  if (text == "-Inf") return -HUGE_VAL;
  char* end = nullptr;
  // The end pointer must reach the terminator, so that "12x" fails instead of being read as 12.
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && *end == '\0' && text != "nan") << "value " << text;
  return v;
}

// The family a sample belongs to: a histogram's _bucket, _sum and _count are its own.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string s(suffix);
    // The suffix is taken off when something is left before it and that base was typed a
    // histogram. A counter whose own name ends in _count therefore stays its own family.
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      const std::string base = name.substr(0, name.size() - s.size());
      auto it = types.find(base);
      if (it != types.end() && it->second == "histogram") return base;
    }
  }
  return name;
}

// Reads the exposition format (version 0.0.4) strictly: every line a HELP, a TYPE or a sample;
// names and labels by the format's grammar; each family typed once, before its samples, and its
// samples together. Every break is a test failure.
std::vector<Sample> ReadExposition(const std::string& text,
                                   std::map<std::string, std::string>& types) {
  static const std::regex help(R"re(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))re");
  static const std::regex type(
      R"re(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))re");
  // The groups are the name, the labels with their braces, the value and an optional timestamp.
  // Inside a label's value a backslash must be followed by a backslash, a quote or an n, as the
  // format's escapes are.
  static const std::regex sample(
      R"re(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")*\})? (\S+)( -?[0-9]+)?)re");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<Sample> samples;
  // Holds the families whose run of samples is over, while current is the one being read. Samples
  // of A, B and A again fail at the third, because A went in here when B began.
  std::set<std::string> ended;
  std::string current;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    // A last line without its newline gives npos, and moving to the text's size then ends the
    // loop.
    at = end == std::string::npos ? text.size() : end + 1;
    std::smatch m;
    if (std::regex_match(line, m, help)) continue;
    if (std::regex_match(line, m, type)) {
      EXPECT_EQ(types.count(m[1]), 0u) << "typed twice: " << line;
      types[m[1]] = m[2];
      continue;
    }
    if (!std::regex_match(line, m, sample)) {
      ADD_FAILURE() << "not a line of the format: " << line;
      continue;
    }
    // The lookup sees the TYPE lines read so far. If a histogram's TYPE came after its samples,
    // _bucket would not be stripped and the next check would fail for the untyped name.
    const std::string family = FamilyOf(m[1], types);
    EXPECT_EQ(types.count(family), 1u) << "sample before its TYPE: " << line;
    if (family != current) {
      EXPECT_EQ(ended.count(family), 0u) << "family split: " << line;
      if (!current.empty()) ended.insert(current);
      current = family;
    }
    // With no labels the second group did not match and converts to an empty string. A timestamp
    // is matched but not kept.
    samples.push_back({m[1], m[2], ReadValue(m[3])});
  }
  return samples;
}

// A histogram's buckets rise in le and in count, end at +Inf, and +Inf is its _count.
void CheckHistogram(const std::vector<Sample>& samples, const std::string& name) {
  // The first bound has to beat minus infinity. If the histogram has no buckets at all, inf and
  // count could both still be -1 and agree, but last_le would not be +Inf and the check after the
  // loop fails.
  double last_le = -HUGE_VAL, last_count = 0, inf = -1, count = -1;
  for (const Sample& s : samples) {
    if (s.name == name + "_bucket") {
      static const std::regex le(R"re(\{le="([^"]+)"\})re");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(s.labels, m, le)) << s.labels;
      const double bound = ReadValue(m[1]);
      EXPECT_GT(bound, last_le);
      // Bucket counts are cumulative, so a bucket that adds nothing repeats the count before it;
      // the bounds must strictly rise.
      EXPECT_GE(s.value, last_count);
      last_le = bound;
      last_count = s.value;
      if (bound == HUGE_VAL) inf = s.value;
    }
    if (s.name == name + "_count") count = s.value;
  }
  EXPECT_EQ(last_le, HUGE_VAL);
  EXPECT_EQ(inf, count);
}

double ValueOf(const std::vector<Sample>& samples, const std::string& name,
               const std::string& labels = "") {
  for (const Sample& s : samples) {
    // Labels are compared as text, so a caller passes them just as the page writes them, braces
    // included.
    if (s.name == name && s.labels == labels) return s.value;
  }
  ADD_FAILURE() << "no sample " << name << labels;
  // A count is not negative, so the caller's own expectation fails as well.
  return -1;
}

std::string Line(const char* side, int shares, const char* price, int trader) {
  return OrderLine(side, shares, "ZVN", "Limit", price, trader);
}

// The status line and the body of one GET.
std::pair<std::string, std::string> Get(std::uint16_t port, const std::string& path) {
  WireClient client(port);
  // An HTTP/1.0 request without keep-alive has its answer ended by the server closing the
  // connection, which is what stops the read loop below.
  client.Send("GET " + path + " HTTP/1.0\r\n\r\n");
  std::string response;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(client.fd(), chunk, sizeof chunk, 0)) > 0) response.append(chunk, n);
  const std::size_t head_end = response.find("\r\n\r\n");
  // Without a blank line the whole answer stands in for the status line, so a failed comparison
  // prints what came back.
  if (head_end == std::string::npos) return {response, ""};
  return {response.substr(0, response.find("\r\n")), response.substr(head_end + 4)};
}

using WebTest = TwoTradersTest;

// Each step waits for its reply before the next, so the server has handled all of them when
// /metrics is read and the counts can be exact.
TEST_F(WebTest, MetricsFollowTheTextFormatAndCountWhatHappened) {
  Start();
  auto trader = LoggedOn(1);
  WireClient stranger(server->exchange_port());
  stranger.LogOn("trader02", "wrong1");
  EXPECT_EQ(stranger.Next().substr(0, 2), "03");
  trader->Send(OrderRecord(Line("Sell", 100, "18.85", numbers[0])));
  EXPECT_EQ(trader->Next().substr(0, 2), "12");
  trader->Send(OrderRecord(Line("Sell", 100, "18.85", numbers[1])));  // not its number
  EXPECT_EQ(trader->Next().substr(0, 2), "03");
  // The order comes to 810 million dollars against an account of 100,000, so it is refused for
  // buying power.
  trader->Send(OrderRecord(Line("Buy", 9'000'000, "90.00", numbers[0])));
  EXPECT_EQ(trader->Next().substr(0, 2), "03");

  const auto [status, body] = Get(server->http_port(), "/metrics");
  EXPECT_EQ(status, "HTTP/1.0 200 OK");
  std::map<std::string, std::string> types;
  const std::vector<Sample> samples = ReadExposition(body, types);
  for (const auto& [name, kind] : types) {
    if (kind == "counter") EXPECT_EQ(name.substr(name.size() - 6), "_total") << name;
  }
  EXPECT_EQ(types["zve_order_to_echo_seconds"], "histogram");
  CheckHistogram(samples, "zve_order_to_echo_seconds");
  EXPECT_EQ(ValueOf(samples, "zve_connections"), 2);
  EXPECT_EQ(ValueOf(samples, "zve_logons_total"), 1);
  EXPECT_EQ(ValueOf(samples, "zve_logon_failures_total"), 1);
  EXPECT_EQ(ValueOf(samples, "zve_orders_total"), 1);
  // The order under the other trader's number is counted here, since admission reports a form that
  // does not fit the trader as malformed.
  EXPECT_EQ(ValueOf(samples, "zve_order_refusals_total", R"re({reason="malformed"})re"), 1);
  EXPECT_EQ(ValueOf(samples, "zve_order_refusals_total", R"re({reason="buying_power"})re"), 1);
  // Two log-ons and three orders make five: refused records count as received too.
  EXPECT_EQ(ValueOf(samples, "zve_records_in_total"), 5);
  EXPECT_GE(ValueOf(samples, "zve_order_to_echo_seconds_count"), 1);
}

TEST_F(WebTest, ApiShowsTheMarketFromOneSnapshot) {
  Start();
  auto trader = LoggedOn(1);
  trader->Send(OrderRecord(Line("Sell", 100, "18.85", numbers[0])));
  EXPECT_EQ(trader->Next().substr(0, 2), "12");
  const auto [status, body] = Get(server->http_port(), "/api/market");
  EXPECT_EQ(status, "HTTP/1.0 200 OK");
  const json market = json::parse(body);
  ASSERT_EQ(market["instruments"].size(), 4u);
  std::set<std::string> symbols;
  for (const json& i : market["instruments"]) {
    symbols.insert(i["symbol"].get<std::string>());
    EXPECT_GT(i["last"].get<int>(), 0);
    EXPECT_GE(i["chart"].size(), 1u);
  }
  // With exactly four rows above, four different symbols also mean that none is listed twice.
  EXPECT_EQ(symbols, (std::set<std::string>{"ZVC", "ZVH", "ZVN", "ZVL"}));
  for (const auto& [symbol, book] : market["books"].items()) {
    EXPECT_LE(book["bids"].size(), 5u) << symbol;
    EXPECT_LE(book["asks"].size(), 5u) << symbol;
  }
  // The price is in cents, 18.85 being 1885. Comparing the whole array also shows that no other
  // ask is in the book.
  EXPECT_EQ(market["books"]["ZVN"]["asks"], json::parse(R"([{"price":1885,"shares":100}])"));
  EXPECT_EQ(market["state"]["state"], "open");
  EXPECT_TRUE(market["state"]["next_change"].is_null());  // open around the clock
  ASSERT_GE(market["leaders"].size(), 1u);
  EXPECT_EQ(market["leaders"][0]["id"], "trader01");
  // This is 100,000 dollars in cents. The sell order rests untraded, so cash and shares are
  // unchanged, and trader01 leads the tie by its lower number.
  EXPECT_EQ(market["leaders"][0]["equity"], 10'000'000);
  EXPECT_EQ(json::parse(Get(server->http_port(), "/api/state").second), market["state"]);
  for (const char* missing : {"/api/orders", "/nothing.js", "/help/../etc/passwd"}) {
    EXPECT_EQ(Get(server->http_port(), missing).first, "HTTP/1.0 404 Not Found") << missing;
  }
  const auto [page_status, page] = Get(server->http_port(), "/");
  EXPECT_EQ(page_status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.find("/app.js"), std::string::npos);
}

// A news line is the trader's own bytes; one that is not UTF-8 still leaves valid JSON.
TEST_F(WebTest, NewsThatIsNotUtf8StillMakesValidJson) {
  Start();
  auto trader = LoggedOn(1);
  // The number padded to five places, a space, the time and a space make 12 characters, which is
  // the length compared at the end.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%5d 12:00 ", numbers[0]);
  // Byte e9 would need continuation bytes after it and ff occurs nowhere in UTF-8, so both are
  // invalid here.
  trader->Send(NewsRecord(std::string(prefix) + "caf\xe9 \xff"));
  EXPECT_EQ(trader->Next().substr(0, 2), "16");
  const auto [status, body] = Get(server->http_port(), "/api/news");
  EXPECT_EQ(status, "HTTP/1.0 200 OK");
  // The parser throws on ill-formed UTF-8, so this line is the real check. What the bad bytes
  // became is left open, and the prefix alone is compared below.
  const json news = json::parse(body);
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].get<std::string>().substr(0, 12), prefix);
}

TEST_F(WebTest, AnonymousBoardShowsNumbersOnly) {
  Start([](net::ServeOptions& o) { o.anonymous_board = true; });
  auto trader = LoggedOn(1);
  const json leaders = json::parse(Get(server->http_port(), "/api/leaders").second);
  // One trader logged on but two rows are expected: the standings go by accounts, not by
  // connections.
  ASSERT_EQ(leaders.size(), 2u);  // every trader, equal equity in number order
  for (std::size_t i = 0; i < leaders.size(); ++i) {
    EXPECT_EQ(leaders[i]["number"], numbers[i]);
    // The key itself must be absent; an empty ID would fail too.
    EXPECT_FALSE(leaders[i].contains("id"));
  }
}

}  // namespace
}  // namespace zve::testing
