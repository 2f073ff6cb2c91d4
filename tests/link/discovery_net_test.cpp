// Discovery against a real HTTP listener on loopback port 80: the exact request, the address from
// the body, the failures with their messages. Parsing alone is tested without any socket.
#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "link/connection.h"
#include "link/discovery.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/link_fixture.h"
#include "tests/support/loopback.h"
#include "ui/headless/headless_ui.h"
#include "zv_settings.h"

namespace zv {
namespace {

using test::HttpResponse;
using test::HttpServer;
using ui::headless::Messages;

constexpr std::string_view kRequest = "GET /space/quillnest/serverip.txt HTTP/1.0\r\n\r\n";

class DiscoveryNetTest : public test::LinkTest {};

// The server records everything the client sent up to its close, so one request of exactly these
// 46 bytes also shows that the client closed its socket.
void ExpectOneRequestAndClose(HttpServer& server) {
  const std::vector<std::string> requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), 46u);
  EXPECT_EQ(requests[0], kRequest);
}

TEST_F(DiscoveryNetTest, AddressIsTheFirstLineOfTheBody) {
  const struct {
    const char* name;
    std::string response;
    const char* address;
  } cases[] = {
      {"address, CR LF, more lines", HttpResponse("127.0.0.1\r\n# second line\r\n"), "127.0.0.1"},
      {"address without line end", HttpResponse("10.0.0.7"), "10.0.0.7"},
      {"headers only", HttpResponse(""), ""},
      {"404 with a body", HttpResponse("Not Found\r\nsorry\r\n", "404 Not Found"), "Not Found"},
      {"no blank line", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::headless::ClearMessages();
    HttpServer server(c.response);
    ASSERT_TRUE(server.listening()) << "port 80 must be free";
    EXPECT_EQ(FindServerAddress(), c.address);
    EXPECT_TRUE(Messages().empty());
    ExpectOneRequestAndClose(server);
  }
}

TEST_F(DiscoveryNetTest, NothingReceivedIsASocketReadError) {
  const struct {
    const char* name;
    bool fail_receive;
  } cases[] = {
      {"server closes without answering", false},
      {"receive fails", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::headless::ClearMessages();
    platform::testing::ClearFaults();
    if (c.fail_receive) platform::testing::FailCall(platform::testing::Call::kReceive);
    HttpServer server(c.fail_receive ? HttpResponse("127.0.0.1\r\n") : "");
    EXPECT_EQ(FindServerAddress(), "");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "ERROR socket read");
    EXPECT_FALSE(Messages()[0].owned);
    ExpectOneRequestAndClose(server);
  }
}

// An address host that takes the connection and never answers, or one whose connect never
// completes, holds discovery only for its limit, on the test clock: the window's events run all
// the while, and then the usual message and the main loop's off-line path and retry wait follow.
TEST_F(DiscoveryNetTest, SilentAddressHostIsGivenUpAfterItsLimit) {
  const struct {
    const char* name;
    int backlog;  // 0 with the one place taken: the connect stays in progress
    std::uint32_t limit_ms;
    std::string message;
  } cases[] = {
      {"accepts, never answers", 8, kDiscoveryReadLimitMs, "ERROR socket read"},
      {"connect never completes", 0, kDiscoveryConnectLimitMs,
       "ERROR connect " + platform::ResolveHost(settings::kAddressHost)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test::Listener host(kWebPort, c.backlog);
    ASSERT_TRUE(host.listening()) << "port 80 must be free";
    if (c.backlog == 0) host.FillBacklog();
    int pumps = 0;
    ui::headless::SetPumpHook([&] { ++pumps; });
    const std::uint32_t start = platform::TickCount();
    EXPECT_EQ(FindServerAddress(), "");
    const std::uint32_t waited = platform::TickCount() - start;
    EXPECT_GE(waited, c.limit_ms);
    EXPECT_LT(waited, c.limit_ms + 2 * kDiscoveryPollMs);
    EXPECT_GE(pumps, static_cast<int>(c.limit_ms / kDiscoveryPollMs) - 1)
        << "the window stays live";
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, c.message);

    ui::headless::ClearMessages();
    RunPass();
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1].text, test::kOffLine);
    EXPECT_TRUE(Link.RetryWaiting);
    EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
    TearDown();
  }
}

TEST_F(DiscoveryNetTest, NoWebServerIsAConnectErrorNamingTheAddress) {
  EXPECT_EQ(FindServerAddress(), "");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "ERROR connect " + platform::ResolveHost(settings::kAddressHost));
  EXPECT_EQ(Messages()[0].caption, "zvtrader");
  EXPECT_FALSE(Messages()[0].owned);
}

}  // namespace
}  // namespace zv
