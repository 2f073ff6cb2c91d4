// Time and date texts through the client's pictures; the same in the program and in its tests,
// whichever seam (direct or steerable) they link.
#include <string>

#include "platform/platform.h"

namespace zv::platform {
namespace {

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + (value / 10) % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string FormatUtc(const UtcTime& time, std::string_view picture) {
  std::string out;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const char c = picture[i];
    const bool doubled = i + 1 < picture.size() && picture[i + 1] == c;
    int value = -1;
    switch (c) {
      case 'H':
        value = time.hour;
        break;
      case 'm':
        value = time.minute;
        break;
      case 's':
        value = time.second;
        break;
      case 'y':
        value = time.year % 100;
        break;
      case 'M':
        value = time.month;
        break;
      case 'd':
        value = time.day;
        break;
      default:
        break;
    }
    if (value >= 0 && doubled) {
      AppendTwoDigits(out, value);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zv::platform
