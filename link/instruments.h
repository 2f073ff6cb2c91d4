// The venue's instruments: how many there are and their symbols, in the quote board's row order
// (the composite first). Plain C++14, so that the FIX gateway can include it as the wire records,
// the server and the client do; the record fields built from it are records.h's.
#pragma once

#include <cstddef>

namespace zv {
namespace instruments {

constexpr std::size_t kCount = 4;
// Each symbol's three letters.
constexpr const char* kSymbols[kCount] = {"ZVC", "ZVH", "ZVN", "ZVL"};

}  // namespace instruments
}  // namespace zv
