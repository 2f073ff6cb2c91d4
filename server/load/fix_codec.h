// FIX 4.4 tag=value framing for the load generator: writing a message (BodyLength in front,
// CheckSum behind) and cutting a received byte stream into checked messages. No session logic
// here; log-on, sequence numbers and heartbeats are the load session's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/fix/tags.h"

namespace zve::load::fix {

inline constexpr char kSoh = '\x01';
inline constexpr std::string_view kBeginString = "FIX.4.4";

// Writes messages of one session: each starts with BeginString, BodyLength and the standard
// header (MsgType, SenderCompID, TargetCompID, MsgSeqNum, SendingTime) and ends with CheckSum.
class Encoder {
 public:
  Encoder(std::string sender, std::string target);

  void Begin(std::string_view type, std::uint64_t sequence);
  void Field(int tag, std::string_view value);
  void Field(int tag, std::int64_t value);
  // Cents as a price with two decimals ("18.86").
  void Price(int tag, std::int64_t cents);
  // The UTC time "YYYYMMDD-HH:MM:SS.sss".
  void Timestamp(int tag, std::chrono::system_clock::time_point time);
  // Appends the finished message to `out`.
  void End(std::string& out);

 private:
  std::string sender_, target_;
  std::string body_;
};

struct Field {
  int tag;
  std::string_view value;
};

// One received message: its body's fields in order (BeginString, BodyLength and CheckSum are
// checked by the reader and left out). The values point into the reader's buffer.
struct Message {
  std::vector<Field> fields;

  std::string_view type() const { return Get(::zve::fix::tag::kMsgType); }
  // The first field with this tag; "" when there is none.
  std::string_view Get(int tag) const;
  bool Has(int tag) const;
  // A whole non-negative number; `fallback` when the field is absent or not a number.
  std::int64_t Number(int tag, std::int64_t fallback = -1) const;
};

// Cuts a byte stream into messages. A stream that is not FIX 4.4 tag=value, or whose BodyLength
// or CheckSum is wrong, throws std::runtime_error: the load cannot trust anything after it.
class Reader {
 public:
  // Bytes as they came off the socket. Invalidates the messages read so far.
  void Append(const char* bytes, std::size_t size);
  // The next whole message, or false when more bytes are needed.
  bool Next(Message& message);

 private:
  std::string buffer_;
  std::size_t pos_ = 0;
};

// The checksum of a message's bytes before its CheckSum field: their sum modulo 256.
unsigned Checksum(std::string_view bytes);

}  // namespace zve::load::fix
