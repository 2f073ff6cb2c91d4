// The load generator's FIX framing: messages it writes carry the right BodyLength and CheckSum,
// a stream cut anywhere reads back as the same messages, and a damaged stream is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/load/fix_codec.h"

namespace zve::load::fix {
namespace {

// A NewOrderSingle (35=D) with just enough fields to test the framing. The sequence number doubles
// as the order's ClOrdID, tag 11.
std::string Order(Encoder& encoder, std::uint64_t sequence, std::int64_t cents) {
  std::string out;
  encoder.Begin("D", sequence);
  encoder.Field(11, static_cast<std::int64_t>(sequence));
  encoder.Field(55, "ZVN");
  encoder.Price(44, cents);
  encoder.End(out);
  return out;
}

TEST(LoadFixCodec, WritesBodyLengthAndCheckSumOfWhatItWrote) {
  Encoder encoder("L1000", "ZVE");
  const std::string bytes = Order(encoder, 7, 1886);
  // BodyLength counts from the first byte after its own field up to the "10=" of the trailer,
  // separators included, so it must equal trailer - body.
  const std::size_t body = bytes.find("35=");
  const std::size_t trailer = bytes.rfind("10=");
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // "\x019" would be read as one character.
  ASSERT_EQ(bytes.substr(0, body),
            "8=FIX.4.4\x01"
            "9=" +
                std::to_string(trailer - body) + "\x01");
  // The sum covers every byte before "10=". The cast keeps bytes above 127 from counting as
  // negative where char is signed.
  unsigned total = 0;
  for (std::size_t i = 0; i < trailer; ++i) total += static_cast<unsigned char>(bytes[i]);
  char sum[8];
  std::snprintf(sum, sizeof sum, "%03u", total % 256);
  EXPECT_EQ(bytes.substr(trailer), "10=" + std::string(sum) + "\x01");
  // A heartbeat's trailer as the standard's arithmetic gives it.
  EXPECT_EQ(Checksum("8=FIX.4.4\x01"
                     "9=5\x01"
                     "35=0\x01"),
            163u);
  Reader reader;
  Message message;
  reader.Append(bytes.data(), bytes.size());
  ASSERT_TRUE(reader.Next(message));
  EXPECT_EQ(message.type(), "D");
  EXPECT_EQ(message.Get(49), "L1000");
  EXPECT_EQ(message.Get(56), "ZVE");
  EXPECT_EQ(message.Number(34), 7);
  EXPECT_EQ(message.Get(44), "18.86");
  EXPECT_EQ(message.Get(52).size(), 21u);  // YYYYMMDD-HH:MM:SS.sss
}

TEST(LoadFixCodec, PricesHaveTwoDecimals) {
  // 5 and 0 need zeros filled in on both sides of the point; 100 must keep its two decimals.
  const struct {
    std::int64_t cents;
    const char* text;
  } cases[] = {{1886, "18.86"}, {5, "0.05"}, {100, "1.00"}, {0, "0.00"}, {999999, "9999.99"}};
  Encoder encoder("L1000", "ZVE");
  for (const auto& c : cases) {
    const std::string bytes = Order(encoder, 1, c.cents);
    Reader reader;
    Message message;
    reader.Append(bytes.data(), bytes.size());
    ASSERT_TRUE(reader.Next(message)) << c.text;
    EXPECT_EQ(message.Get(44), c.text);
  }
}

// Three messages cut at every length into two reads come back whole, in order.
TEST(LoadFixCodec, ReadsAStreamCutAnywhere) {
  Encoder encoder("L1000", "ZVE");
  const std::string stream =
      Order(encoder, 1, 100) + Order(encoder, 2, 200) + Order(encoder, 3, 300);
  // Both ends are included, so one of the two reads may also be empty.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Reader reader;
    Message message;
    std::vector<std::int64_t> sequences;
    // The reader is drained before the rest arrives, so it must hold on to a half message and
    // finish it after the second Append.
    reader.Append(stream.data(), cut);
    while (reader.Next(message)) sequences.push_back(message.Number(34));
    reader.Append(stream.data() + cut, stream.size() - cut);
    while (reader.Next(message)) sequences.push_back(message.Number(34));
    EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3})) << "cut at " << cut;
  }
}

TEST(LoadFixCodec, RefusesADamagedStream) {
  Encoder encoder("L1000", "ZVE");
  const std::string good = Order(encoder, 1, 100);
  const std::size_t trailer = good.rfind("10=");
  std::string bad_sum = good;
  // "10=" takes three characters, so trailer + 5 is the last checksum digit. The swap always
  // changes it, whatever it was.
  bad_sum[trailer + 5] = bad_sum[trailer + 5] == '0' ? '1' : '0';
  std::string long_body = good;
  // A length of 70 would become 170. The 2000 bytes added in the case below let the reader reach
  // that false end instead of waiting for more input.
  long_body.replace(good.find("9=") + 2, 0, "1");  // BodyLength ten times too long or more
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"checksum", bad_sum},
      {"body length", long_body + std::string(2000, 'x')},
      {"begin string", "8=FIX.4.2\x01" + good.substr(10)},
      {"not FIX", "GET / HTTP/1.1\r\n\r\n"},
      {"tag not a number",
       "8=FIX.4.4\x01"
       "9=5\x01"
       "x=1\x01\x01"
       "10=000\x01"},
  };
  for (const auto& c : cases) {
    Reader reader;
    Message message;
    reader.Append(c.bytes.data(), c.bytes.size());
    // Next has to throw: returning false, as for an incomplete message, would end the loop quietly
    // and fail the case.
    EXPECT_THROW(
        {
          while (reader.Next(message)) {
          }
        },
        std::runtime_error)
        << c.name;
  }
}

}  // namespace
}  // namespace zve::load::fix
