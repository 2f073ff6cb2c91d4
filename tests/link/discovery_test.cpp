// Reading the server's address out of an HTTP response; the request and the sockets are tested
// against a real listener in the discovery net test.
#include <gtest/gtest.h>

#include "link/discovery.h"

namespace zv {
namespace {

TEST(AddressFromResponse, TakesTheFirstLineOfTheBody) {
  const struct {
    const char* name;
    std::string_view received;
    std::string_view address;
  } cases[] = {
      {"address, CR LF, more lines",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n10.1.2.3\r\nsecond line\r\n",
       "10.1.2.3"},
      {"address without line end", "HTTP/1.0 200 OK\r\n\r\n127.0.0.1", "127.0.0.1"},
      {"headers only, body still to come", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", ""},
      {"error page: its body's first line", "HTTP/1.0 404 Not Found\r\n\r\nNot Found\r\n<p>",
       "Not Found"},
      {"no blank line at all", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n", ""},
      {"body after the first blank line only", "X\r\n\r\n\r\n\r\n1.2.3.4", ""},
      {"bare LF is not a line end", "H\r\n\r\n1.2.3.4\nrest", "1.2.3.4\nrest"},
      {"nothing received", "", ""},
      {"blank line first", "\r\n\r\n192.168.0.1\r\n", "192.168.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressFromResponse(c.received), c.address) << c.name;
  }
}

}  // namespace
}  // namespace zv
