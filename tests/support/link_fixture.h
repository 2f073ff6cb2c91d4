// A test fixture that puts every module the link drives back to its start state on the test
// clock, and builders of received records. The loopback peers have their own header.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "link/records.h"
#include "platform/platform.h"

namespace zv::test {

// The test clock starts well away from 0 and from the wrap of the tick count.
inline constexpr std::uint32_t kStartTick = 1'000'000;
inline constexpr platform::UtcTime kStartUtc = {2026, 12, 22, 12, 0, 0, 0};

// The link's texts for the trader, as the tests expect them to the byte.
inline constexpr std::string_view kOffLine =
    "ZVE server may be off-line.\r\nConnect retry in 5 minutes.";
inline constexpr std::string_view kSendError =
    "Connection lost or send error.\r\nZVE server may be off-line.\r\n";
inline constexpr std::string_view kRetryStatus = "Connect retry in 5 minutes.";

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A text record of the given code and size: the text, then NUL bytes to the end.
using records::TextRecord;  // the records' own builder: code, text, NUL bytes to the size
// A QuoteRecord "00" for a symbol (as written into the field, up to 4 bytes) and a last price.
std::string QuoteRecordBytes(std::string_view symbol, double last);
// A BidAskRecord "04".
std::string BidAskRecordBytes(std::string_view symbol, double bid, double ask);

}  // namespace zv::test
