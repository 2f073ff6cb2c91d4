// Framing of received bytes into records.
#include "server/net/intake.h"

#include "link/records.h"

namespace zve::net {

// Walks the bytes front to back, sizing each record from its code alone; the views given to take
// point into the caller's buffer.
IntakeResult TakeRecords(std::string_view bytes,
                         const std::function<Take(std::string_view record)>& take) {
  IntakeResult result;
  // Cannot wrap: consumed grows only by sizes already checked against the rest.
  while (bytes.size() - result.consumed >= zv::records::kCodeSize) {
    const std::string_view rest = bytes.substr(result.consumed);
    const std::size_t size = zv::records::RecordSize(rest.substr(0, zv::records::kCodeSize));
    if (size == 0) {
      result.bad = true;
      return result;
    }
    if (rest.size() < size) break;
    const Take answer = take(rest.substr(0, size));
    if (answer == Take::kBad) {
      result.bad = true;
      return result;
    }
    // Counted before the kStop test, so the record that pauses intake is consumed, while a refused
    // one is not.
    result.consumed += size;
    if (answer == Take::kStop) break;
  }
  return result;
}

}  // namespace zve::net
