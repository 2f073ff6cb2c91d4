// The shared builders of the wire texts: the text record's padding and cut, the order text's
// columns, and the instruments' symbol fields.
#include "link/records.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::records {
namespace {

TEST(TextRecordTest, PadsWithNulBytesToTheSizeAndCutsALongText) {
  EXPECT_EQ(TextRecord(kCancelCode, kCancelSize, "short line"),
            "02short line" + std::string(33, '\0'));
  const std::string long_text(100, 'x');
  EXPECT_EQ(TextRecord(kNoticeCode, kNoticeSize, long_text), "03" + std::string(78, 'x'));
  EXPECT_EQ(TextRecord(kNewsCode, kNewsSize, "").size(), kNewsSize);
}

// Written in place, the record leaves nothing of what the bytes held before.
TEST(TextRecordTest, InPlaceOverwritesEveryByteOfTheRecord) {
  std::string bytes(kCancelSize + 1, 'x');
  WriteTextRecord(bytes.data(), kCancelCode, kCancelSize, "short line");
  EXPECT_EQ(bytes.substr(0, kCancelSize), TextRecord(kCancelCode, kCancelSize, "short line"));
  EXPECT_EQ(bytes.back(), 'x');
}

TEST(OrderTextTest, JoinsFieldsOfTheirWidthsAndRefusesAnyOther) {
  const order::TextFields good{"Buy  100    ", "ZVC ", "Limit ", "  12.50 ",
                               "Day ",         "AON",  "    42"};
  EXPECT_EQ(order::JoinText(good), "Buy  100    ZVC Limit   12.50 Day AON    42");
  EXPECT_EQ(order::JoinText(good).size(), order::kLineSize);
  const struct {
    const char* name;
    order::TextFields fields;
  } wrong[] = {
      {"short shares", {"Buy  100", "ZVC ", "Limit ", "  12.50 ", "Day ", "AON", "    42"}},
      {"no symbol", {"Buy  100    ", "", "Limit ", "  12.50 ", "Day ", "AON", "    42"}},
      {"wide price", {"Buy  100    ", "ZVC ", "Limit ", " 12.50 ", "Day ", "AON", "    42"}},
      {"wide trader", {"Buy  100    ", "ZVC ", "Limit ", "  12.50 ", "Day ", "AON", "1000000"}},
      // The total is still 43: only the columns show that the fields moved.
      {"two shifted fields",
       {"Buy  100    ", "ZVC ", "Limit", "   12.50 ", "Day ", "AON", "    42"}},
  };
  for (const auto& w : wrong) EXPECT_EQ(order::JoinText(w.fields), "") << w.name;
}

TEST(SymbolTest, FieldsAreFourColumnsAndNamesThreeLetters) {
  for (std::size_t i = 0; i < kInstrumentCount; ++i) {
    EXPECT_EQ(kSymbolFields[i].size(), kSymbolSize);
    EXPECT_EQ(std::string(SymbolName(i)) + ' ', kSymbolFields[i]);
  }
  EXPECT_EQ(SymbolName(0), "ZVC");
}

}  // namespace
}  // namespace zv::records
