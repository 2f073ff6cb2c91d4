// FIX 4.4 tag=value writing and reading for the load generator's sessions. Written for tens of
// thousands of messages a second per thread: no allocation per field once the buffers have grown,
// and the received fields are views into the read buffer.
#include "server/load/fix_codec.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace zve::load::fix {
namespace {

namespace tag = ::zve::fix::tag;

// The longest std::int64_t, -9223372036854775808, takes 20 characters, so 24 bytes always suffice
// and the error code needs no check.
void AppendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// "tag=", a field's start.
void AppendTag(std::string& out, int tag) {
  AppendNumber(out, tag);
  out += '=';
}

// The whole-seconds part of a timestamp changes once a second, so each thread keeps the last
// one it wrote.
void AppendUtcTime(std::string& out, std::chrono::system_clock::time_point time) {
  thread_local std::int64_t cached_second = -1;
  // Thread-local, so generator threads keep separate copies and need no lock.
  thread_local char cached[40];  // "YYYYMMDD-HH:MM:SS"
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::int64_t second = ms / 1000;
  if (second != cached_second) {
    const std::time_t t = static_cast<std::time_t>(second);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::snprintf(cached, sizeof cached, "%04d%02d%02d-%02d:%02d:%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cached_second = second;
  }
  const int millis = static_cast<int>(ms % 1000);
  // The cached text is 8 digits of date, a dash and 8 characters of time, 17 in all; the
  // terminating zero is not copied.
  out.append(cached, 17);
  out += '.';
  // Three digits with leading zeros: 45 ms gives '0', '4', '5'.
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + millis / 10 % 10);
  out += static_cast<char>('0' + millis % 10);
}

[[noreturn]] void Malformed(const char* what) {
  throw std::runtime_error(std::string("malformed FIX stream from the server: ") + what);
}

// Parses "tag=value<SOH>..." of a body into fields.
void SplitFields(std::string_view body, std::vector<Field>& fields) {
  // Clearing keeps the vector's capacity, so a Message that is reused for each read soon stops
  // allocating.
  fields.clear();
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t end = body.find(kSoh, pos);
    // The first '=' splits the field, so a value may hold more of them: "58=a=b" is tag 58 with
    // value "a=b". An '=' found past the SOH belongs to a later field, which means this one has
    // none.
    const std::size_t equals = body.find('=', pos);
    if (end == std::string_view::npos || equals == std::string_view::npos || equals >= end) {
      Malformed("a field without tag=value");
    }
    int tag = 0;
    const auto parsed = std::from_chars(body.data() + pos, body.data() + equals, tag);
    if (parsed.ec != std::errc() || parsed.ptr != body.data() + equals || tag <= 0) {
      Malformed("a tag that is not a number");
    }
    fields.push_back({tag, body.substr(equals + 1, end - equals - 1)});
    pos = end + 1;
  }
}

}  // namespace

unsigned Checksum(std::string_view bytes) {
  // Should the sum wrap, the result still holds, because 256 divides the range of unsigned.
  unsigned sum = 0;
  for (const char c : bytes) sum += static_cast<unsigned char>(c);
  return sum % 256;
}

Encoder::Encoder(std::string sender, std::string target)
    : sender_(std::move(sender)), target_(std::move(target)) {}

// The body is built apart from the output because BodyLength stands in front of it and is known
// only at End. MsgType must stay first, as Reader::Next demands of what it reads. The caller
// counts the sequence numbers.
void Encoder::Begin(std::string_view type, std::uint64_t sequence) {
  body_.clear();
  Field(tag::kMsgType, type);
  Field(tag::kSenderCompId, sender_);
  Field(tag::kTargetCompId, target_);
  Field(tag::kMsgSeqNum, static_cast<std::int64_t>(sequence));
  Timestamp(tag::kSendingTime, std::chrono::system_clock::now());
}

// The value is written as it is, so it must not contain SOH, which would end the field early.
void Encoder::Field(int tag, std::string_view value) {
  AppendNumber(body_, tag);
  body_ += '=';
  body_ += value;
  body_ += kSoh;
}

void Encoder::Field(int tag, std::int64_t value) {
  AppendNumber(body_, tag);
  body_ += '=';
  AppendNumber(body_, value);
  body_ += kSoh;
}

void Encoder::Price(int tag, std::int64_t cents) {
  AppendNumber(body_, tag);
  body_ += '=';
  // The sign goes out on its own because the division would lose it for small amounts: -5 cents
  // becomes "-0.05", while 1886 becomes "18.86".
  if (cents < 0) body_ += '-', cents = -cents;
  AppendNumber(body_, cents / 100);
  body_ += '.';
  body_ += static_cast<char>('0' + cents % 100 / 10);
  body_ += static_cast<char>('0' + cents % 10);
  body_ += kSoh;
}

void Encoder::Timestamp(int tag, std::chrono::system_clock::time_point time) {
  AppendNumber(body_, tag);
  body_ += '=';
  AppendUtcTime(body_, time);
  body_ += kSoh;
}

void Encoder::End(std::string& out) {
  // The output may already hold finished messages waiting to be written; the checksum must cover
  // this one alone.
  const std::size_t start = out.size();
  AppendTag(out, tag::kBeginString);
  out += kBeginString;
  out += kSoh;
  AppendTag(out, tag::kBodyLength);
  AppendNumber(out, static_cast<std::int64_t>(body_.size()));
  out += kSoh;
  out += body_;
  // Taken after the body and before "10=" is appended, since CheckSum does not count itself.
  const unsigned sum = Checksum(std::string_view(out).substr(start));
  AppendTag(out, tag::kCheckSum);
  out += static_cast<char>('0' + sum / 100);
  out += static_cast<char>('0' + sum / 10 % 10);
  out += static_cast<char>('0' + sum % 10);
  out += kSoh;
}

// An absent field and one with an empty value both give ""; Has tells them apart.
std::string_view Message::Get(int tag) const {
  for (const Field& field : fields) {
    if (field.tag == tag) return field.value;
  }
  return {};
}

bool Message::Has(int tag) const {
  for (const Field& field : fields) {
    if (field.tag == tag) return true;
  }
  return false;
}

std::int64_t Message::Number(int tag, std::int64_t fallback) const {
  const std::string_view text = Get(tag);
  std::int64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole value: "12a" gives the fallback, as does one too large for 64
  // bits.
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    return fallback;
  }
  return value;
}

void Reader::Append(const char* bytes, std::size_t size) {
  // Read bytes are dropped here and not in Next, so the views of messages already cut out hold
  // until more bytes arrive.
  buffer_.erase(0, pos_);
  pos_ = 0;
  buffer_.append(bytes, size);
}

// A message is "8=FIX.4.4|9=<length>|<body of length bytes>10=<three digits>|": its first
// bytes and its trailer are matched as text, whose numbers are these tags.
static_assert(tag::kBeginString == 8 && tag::kBodyLength == 9 && tag::kCheckSum == 10);
// Returning false leaves pos_ where it was, so the next call starts again at the same message with
// more bytes behind it.
bool Reader::Next(Message& message) {
  const std::string_view rest = std::string_view(buffer_).substr(pos_);
  constexpr std::string_view kStart =
      "8=FIX.4.4\x01"
      "9=";
  if (rest.size() < kStart.size()) {
    // Even a few bytes must match the expected start, so a wrong protocol fails at once instead of
    // waiting for more input.
    if (rest != kStart.substr(0, rest.size())) Malformed("not FIX 4.4");
    return false;
  }
  if (rest.substr(0, kStart.size()) != kStart) Malformed("not FIX 4.4");
  const std::size_t length_end = rest.find(kSoh, kStart.size());
  if (length_end == std::string_view::npos) {
    if (rest.size() > kStart.size() + 7) Malformed("a BodyLength that is too long");
    return false;
  }
  std::size_t length = 0;
  const char* digits = rest.data() + kStart.size();
  const auto parsed = std::from_chars(digits, rest.data() + length_end, length);
  // The limit of 1,048,576 bytes keeps a bad length from making the reader buffer without end.
  if (parsed.ec != std::errc() || parsed.ptr != rest.data() + length_end || length == 0 ||
      length > (1u << 20)) {
    Malformed("a BodyLength that is not a number");
  }
  const std::size_t body_start = length_end + 1;
  constexpr std::size_t kTrailerSize = 7;  // "10=nnn" and SOH
  if (rest.size() < body_start + length + kTrailerSize) return false;
  const std::string_view trailer = rest.substr(body_start + length, kTrailerSize);
  if (trailer.substr(0, 3) != "10=" || trailer[6] != kSoh) Malformed("a wrong BodyLength");
  unsigned sum = 0;
  const auto checked = std::from_chars(trailer.data() + 3, trailer.data() + 6, sum);
  if (checked.ec != std::errc() || checked.ptr != trailer.data() + 6 ||
      sum != Checksum(rest.substr(0, body_start + length))) {
    Malformed("a wrong CheckSum");
  }
  SplitFields(rest.substr(body_start, length), message.fields);
  if (message.fields.empty() || message.fields.front().tag != tag::kMsgType)
    Malformed("no MsgType first");
  // For "8=FIX.4.4|9=5|35=0|10=nnn|" the start is 12 bytes, body_start is 14 and the length 5, so
  // pos_ moves on by 14 + 5 + 7 = 26.
  pos_ += body_start + length + kTrailerSize;
  return true;
}

}  // namespace zve::load::fix
