// The FIX session store's files: record format, recovery with its damage checks, batched
// writes, the window's rotation and what happens when the disk refuses a write. The layout is
// described in session_store.h; QuickFIX's side is quickfix_store.cpp.
//
// Numbers are in this machine's byte order: the files belong to the server that wrote them.
#include "server/fix/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "server/fix/tags.h"

namespace zve {
namespace fix {

namespace {

constexpr std::uint32_t kMagic = 0x31535a5a;  // "ZZS1"
// Record kinds: a segment's start (generation, creation time, numbers), a message, a batch's
// last message with the numbers after it, and numbers alone.
constexpr std::uint8_t kStart = 'S', kMessage = 'M', kLast = 'L', kNumbers = 'N';
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kStartPayload = 24, kNumbersPayload = 8;
constexpr std::size_t kStartRecord = kHeaderBytes + kStartPayload;
constexpr std::uint32_t kMaxLength = (1u << 24) - 1;
// What a store that cannot write keeps in memory before it lets the unwritten messages go.
constexpr std::size_t kMaxPendingBytes = 4 << 20;
// The free space of the store's disk is looked at again after this much was written.
constexpr std::uint64_t kRoomCheckBytes = 1 << 20;
// A segment also ends at this many bytes per message of the window, so that it stays bounded
// whatever the messages weigh.
constexpr std::uint64_t kSegmentBytesPerMessage = 1024;
const char* const kSegmentSuffix[2] = {".store0", ".store1"};

std::uint32_t Checksum(std::uint32_t kind_length, std::uint32_t seq, const char* payload,
                       std::size_t length) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  const auto mix = [&h](unsigned char byte) { h = (h ^ byte) * 16777619u; };
  for (std::uint32_t word : {kind_length, seq}) {
    for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(word >> (8 * i)));
  }
  for (std::size_t i = 0; i < length; ++i) mix(static_cast<unsigned char>(payload[i]));
  return h;
}

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <typename T>
T Load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// A header of magic, kind and length (the kind in the top byte), sequence number and checksum,
// then the payload.
void AppendRecord(std::string& out, std::uint8_t kind, std::uint32_t seq, const char* payload,
                  std::size_t length) {
  const std::uint32_t kind_length =
      (std::uint32_t{kind} << 24) | static_cast<std::uint32_t>(length);
  Put(out, kMagic);
  Put(out, kind_length);
  Put(out, seq);
  Put(out, Checksum(kind_length, seq, payload, length));
  out.append(payload, length);
}

std::string NumbersPayload(int next_sender, int next_target) {
  std::string payload;
  Put(payload, static_cast<std::int32_t>(next_sender));
  Put(payload, static_cast<std::int32_t>(next_target));
  return payload;
}

struct Record {
  std::uint8_t kind = 0;
  std::uint32_t length = 0, seq = 0;
  std::size_t size = 0;  // header and payload
};
enum class Parse { kWhole, kShort, kBad };

bool LengthFits(std::uint8_t kind, std::uint32_t length) {
  switch (kind) {
    case kStart:
      return length == kStartPayload;
    case kNumbers:
      return length == kNumbersPayload;
    case kLast:
      return length >= kNumbersPayload;
    case kMessage:
      return true;
  }
  return false;
}

Parse ParseRecord(const std::string& bytes, std::size_t at, Record& r) {
  const std::size_t left = bytes.size() - at;
  if (left < kHeaderBytes) return Parse::kShort;
  const char* p = bytes.data() + at;
  if (Load<std::uint32_t>(p) != kMagic) return Parse::kBad;
  const std::uint32_t kind_length = Load<std::uint32_t>(p + 4);
  r.kind = static_cast<std::uint8_t>(kind_length >> 24);
  r.length = kind_length & kMaxLength;
  r.seq = Load<std::uint32_t>(p + 8);
  if (r.length > left - kHeaderBytes) return Parse::kShort;
  if (Checksum(kind_length, r.seq, p + kHeaderBytes, r.length) != Load<std::uint32_t>(p + 12)) {
    return Parse::kBad;
  }
  if (!LengthFits(r.kind, r.length)) return Parse::kBad;
  r.size = kHeaderBytes + r.length;
  return Parse::kWhole;
}

// The first whole record after `from`, or npos.
std::size_t FindWholeRecord(const std::string& bytes, std::size_t from) {
  for (std::size_t at = from; at + kHeaderBytes <= bytes.size(); ++at) {
    Record r;
    if (Load<std::uint32_t>(bytes.data() + at) == kMagic &&
        ParseRecord(bytes, at, r) == Parse::kWhole) {
      return at;
    }
  }
  return std::string::npos;
}

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string Damaged(const std::string& path, std::size_t offset, const std::string& what) {
  return "FIX store " + path + " is damaged at byte " + std::to_string(offset) + " (" + what +
         "): acknowledged messages or sequence numbers would be lost, so the server does not "
         "start; the store's files are left as they are (moving the session's two files away "
         "starts it afresh, at sequence number 1)";
}

// A file's bytes up to the size it has (a device has none).
std::string ReadAll(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error(SystemError("cannot read FIX store " + path));
  std::string bytes(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(SystemError("cannot read FIX store " + path));
    if (n == 0) {
      bytes.resize(done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// What one segment holds: its start's generation and creation time, the last numbers, and the
// messages of the batches whose numbers were written.
struct Scan {
  bool present = false;
  std::uint64_t generation = 0;
  int next_sender = 1, next_target = 1;
  std::int64_t created_s = 0;
  std::uint64_t committed = 0;  // bytes up to the end of the last record with numbers
  std::uint64_t size = 0;
  // The last record with numbers: where it starts, its kind and, for a message, where the
  // message's bytes are and its number.
  std::uint64_t tail_at = 0, tail_message_at = 0;
  std::uint32_t tail_length = 0, tail_seq = 0;
  std::uint8_t tail_kind = 0;
  std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> messages;
  std::size_t dropped_messages = 0;  // written after the last numbers
};

// Past a record that is not whole, the rest is a write cut short only if nothing whole
// follows and it is not a whole record with a wrong checksum; anything else is damage.
void CheckTail(const std::string& path, const std::string& bytes, std::size_t at, Parse parse) {
  const std::size_t next = FindWholeRecord(bytes, at + 1);
  if (next != std::string::npos) {
    throw std::runtime_error(
        Damaged(path, at, "and a whole record follows at byte " + std::to_string(next)));
  }
  const bool zeros = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                                 [](char c) { return c == 0; });
  if (parse == Parse::kBad && !zeros) {
    throw std::runtime_error(Damaged(path, at, "a record whose checksum does not match"));
  }
}

// One whole record into the scan; a segment must begin with its start and have only one.
void Take(const std::string& path, const std::string& bytes, std::size_t at, const Record& r,
          Scan& scan, std::size_t& batch) {
  const char* p = bytes.data() + at + kHeaderBytes;
  if ((r.kind == kStart) == scan.present) {
    throw std::runtime_error(Damaged(
        path, at, scan.present ? "a second start in one segment" : "no start at its beginning"));
  }
  if (r.kind == kStart) {
    scan.present = true;
    scan.generation = Load<std::uint64_t>(p);
    scan.created_s = Load<std::int64_t>(p + 8);
    p += 16;
  }
  if (r.kind == kMessage || r.kind == kLast) {
    const std::uint32_t skip = r.kind == kLast ? kNumbersPayload : 0;
    scan.messages.push_back(
        {static_cast<int>(r.seq),
         {static_cast<std::uint32_t>(at + kHeaderBytes + skip), r.length - skip}});
    ++batch;
  }
  if (r.kind == kMessage) return;
  scan.next_sender = Load<std::int32_t>(p);
  scan.next_target = Load<std::int32_t>(p + 4);
  scan.committed = at + r.size;
  scan.tail_at = at;
  scan.tail_kind = r.kind;
  scan.tail_seq = r.seq;
  scan.tail_message_at = at + kHeaderBytes + kNumbersPayload;
  scan.tail_length = r.kind == kLast ? r.length - kNumbersPayload : 0;
  batch = 0;
}

Scan ScanSegment(const std::string& path, const std::string& bytes) {
  Scan scan;
  scan.size = bytes.size();
  std::size_t batch = 0;  // messages since the last numbers
  for (std::size_t at = 0; at < bytes.size();) {
    Record r;
    const Parse parse = ParseRecord(bytes, at, r);
    if (parse != Parse::kWhole) {
      CheckTail(path, bytes, at, parse);
      break;
    }
    Take(path, bytes, at, r, scan, batch);
    at += r.size;
  }
  scan.dropped_messages = batch;
  scan.messages.resize(scan.messages.size() - batch);
  return scan;
}

// The message type of a FIX message ("D", "8"), from its third field.
std::string TypeOf(const std::string& message) {
  static const std::string key = "\001" + std::to_string(tag::kMsgType) + "=";
  const std::size_t at = message.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size(), end = message.find('\001', start);
  return message.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Session-level messages are gap-filled on a resend whatever the store holds; market data and
// news would be stale, and rejects of requests are no answer worth repeating, so none is kept.
bool WorthKeeping(const std::string& message) {
  static const std::set<std::string> skipped = {"0", "1", "2", "3", "4", "5",
                                                "A", "B", "W", "X", "Y", "j"};
  return skipped.count(TypeOf(message)) == 0;
}

}  // namespace

std::string SegmentPath(const std::string& folder, const std::string& name, int segment) {
  return folder + "/" + name + kSegmentSuffix[segment & 1];
}

bool StoreExists(const std::string& folder, const std::string& name) {
  struct stat st {};
  return ::stat(SegmentPath(folder, name, 0).c_str(), &st) == 0;
}

SessionStore::SessionStore(const std::string& folder, const std::string& name,
                           const StoreSettings& settings, Log log, std::int64_t now_s)
    : folder_(folder), name_(name), settings_(settings), log_(std::move(log)) {
  settings_.window = std::max<std::size_t>(1, settings_.window);
  const bool existed = StoreExists(folder, name);
  for (int i = 0; i < 2; ++i) {
    Segment& s = segments_[i];
    s.path = SegmentPath(folder, name, i);
    s.fd = ::open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (s.fd < 0) {
      const std::string error = SystemError("cannot open FIX store " + s.path);
      if (i == 1) ::close(segments_[0].fd);
      throw std::runtime_error(error);
    }
    // A store written by an older server may be readable by others.
    struct stat st {};
    if (::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077)) ::fchmod(s.fd, 0600);
  }
  try {
    Recover(now_s, existed);
  } catch (...) {
    for (Segment& s : segments_) ::close(s.fd);
    throw;
  }
}

SessionStore::~SessionStore() {
  Flush();
  for (Segment& s : segments_) ::close(s.fd);
}

namespace {

// Two segments of one generation, or an older one that does not end whole, are damage.
void CheckSegments(const Scan (&scans)[2], const std::string (&paths)[2]) {
  if (scans[0].present && scans[1].present && scans[0].generation == scans[1].generation) {
    throw std::runtime_error(Damaged(paths[1], 0, "the same generation as the other"));
  }
  for (int i = 0; i < 2; ++i) {
    // Only the segment written last may end in a write cut short: the other was whole before
    // the store moved on from it.
    const Scan& other = scans[1 - i];
    if (scans[i].present && other.present && scans[i].generation < other.generation &&
        scans[i].size != scans[i].committed) {
      throw std::runtime_error(
          Damaged(paths[i], scans[i].committed, "the older segment does not end in a whole batch"));
    }
  }
}

}  // namespace

void SessionStore::Recover(std::int64_t now_s, bool existed) {
  Scan scans[2];
  std::string bytes[2];
  const std::string paths[2] = {segments_[0].path, segments_[1].path};
  for (int i = 0; i < 2; ++i) {
    bytes[i] = ReadAll(segments_[i].fd, segments_[i].path);
    scans[i] = ScanSegment(segments_[i].path, bytes[i]);
  }
  CheckSegments(scans, paths);
  for (int i = 0; i < 2; ++i) {
    const Scan& s = scans[i];
    segments_[i].end = s.committed;
    segments_[i].messages = s.messages.size();
    if (s.size == s.committed) continue;
    log_("FIX store " + segments_[i].path + ": dropped " + std::to_string(s.size - s.committed) +
         " bytes from byte " + std::to_string(s.committed) + ", a write cut short (" +
         std::to_string(s.dropped_messages) +
         " whole messages in it), which was never acknowledged");
    if (::ftruncate(segments_[i].fd, static_cast<off_t>(s.committed)) != 0) {
      throw std::runtime_error(SystemError("cannot cut FIX store " + segments_[i].path));
    }
  }
  if (!scans[0].present && !scans[1].present) {
    // Files made and never written, or emptied for a new day and not written again: nothing
    // was sent from them, but a store found empty is said.
    if (existed) log_("FIX store " + paths[0] + " and its pair are empty: the session starts at 1");
    created_s_ = now_s;
    TakeEarlierStore();
    needs_header_ = dirty_ = true;
    return;
  }
  const int newer = !scans[0].present   ? 1
                    : !scans[1].present ? 0
                                        : (scans[1].generation > scans[0].generation ? 1 : 0);
  current_ = static_cast<std::uint8_t>(newer);
  const Scan& last = scans[newer];
  tail_ = {last.tail_at, last.tail_kind, last.tail_seq,
           bytes[newer].substr(last.tail_message_at, last.tail_length)};
  generation_ = scans[newer].generation;
  next_sender_ = scans[newer].next_sender;
  next_target_ = scans[newer].next_target;
  created_s_ = scans[newer].created_s;
  for (int i : {1 - newer, newer}) {
    for (const auto& m : scans[i].messages) {
      Renumber(m.first);
      index_.push_back({m.first, static_cast<std::uint8_t>(i), m.second.first, m.second.second});
    }
  }
}

// A session that QuickFIX's own file store kept before this store goes on with its numbers and
// creation time, so that a new server does not send a session back to 1 in the middle of its
// day; its messages are not taken (a resend gap-fills them). Numbers that are no numbers stop
// the start, as damage here does.
void SessionStore::TakeEarlierStore() {
  const std::string base = folder_ + "/" + name_;
  std::ifstream seqnums(base + ".seqnums");
  if (!seqnums) return;
  const std::string text((std::istreambuf_iterator<char>(seqnums)), {});
  const auto damaged = [&base](const std::string& file, const std::string& what) {
    return std::runtime_error("QuickFIX's FIX store " + base + file + " is damaged (" + what +
                              "), so the server does not start; the files are left as they are "
                              "(moving the session's files away starts it afresh, at 1)");
  };
  if (text.empty()) {
    log_("QuickFIX's FIX store " + base + ".seqnums is empty: the session starts at 1");
    return;
  }
  int sender = 0, target = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%d : %d%c", &sender, &target, &extra) != 2 || sender < 1 ||
      target < 1) {
    throw damaged(".seqnums", "not two sequence numbers");
  }
  std::ifstream session(base + ".session");
  const std::string when((std::istreambuf_iterator<char>(session)), {});
  std::tm utc{};
  if (std::sscanf(when.c_str(), "%4d%2d%2d-%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6) {
    throw damaged(".session", "not a creation time");
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  next_sender_ = sender;
  next_target_ = target;
  created_s_ = static_cast<std::int64_t>(::timegm(&utc));
  log_("FIX store " + segments_[0].path + ": took the sequence numbers " + std::to_string(sender) +
       " and " + std::to_string(target) + " of QuickFIX's file store " + base +
       ".seqnums; its messages are not taken, so a resend gap-fills them");
}

std::string SessionStore::StartRecord() const {
  std::string payload;
  Put(payload, generation_);
  Put(payload, created_s_);
  payload += NumbersPayload(next_sender_, next_target_);
  std::string record;
  AppendRecord(record, kStart, 0, payload.data(), payload.size());
  return record;
}

// The segment's last record once the pending batch is written: its last message, or the
// segment's start; none when there is neither.
SessionStore::Tail SessionStore::NextTail() const {
  if (pending_messages_ > 0) {
    const std::size_t skip = batch_closed_ ? kNumbersPayload : 0;
    return {PendingStart() + last_pending_, kLast,
            Load<std::uint32_t>(pending_.data() + last_pending_ + 8),
            pending_.substr(last_pending_ + kHeaderBytes + skip)};
  }
  if (needs_header_) return {segments_[current_].end, kStart, 0, ""};
  return {kNone, 0, 0, ""};
}

// The last record again, with the numbers of now.
std::string SessionStore::TailRecord() const {
  if (tail_.kind == kStart) return StartRecord();
  std::string payload = NumbersPayload(next_sender_, next_target_);
  if (tail_.kind == kLast) payload += tail_.message;
  std::string record;
  AppendRecord(record, tail_.kind, tail_.seq, payload.data(), payload.size());
  return record;
}

std::uint64_t SessionStore::PendingStart() const {
  return segments_[current_].end + (needs_header_ ? kStartRecord : 0);
}

// The batch's last message takes the numbers, which close the batch: its record is made again
// as a last message (again with the numbers of now, after a write that failed), and its place
// in the index moves past them.
void SessionStore::CloseBatch() {
  const std::size_t skip = batch_closed_ ? kNumbersPayload : 0;
  const std::string message = pending_.substr(last_pending_ + kHeaderBytes + skip);
  const std::uint32_t seq = Load<std::uint32_t>(pending_.data() + last_pending_ + 8);
  pending_.resize(last_pending_);
  const std::string payload = NumbersPayload(next_sender_, next_target_) + message;
  AppendRecord(pending_, kLast, seq, payload.data(), payload.size());
  const std::uint64_t offset = PendingStart() + last_pending_ + kHeaderBytes;
  if (!batch_closed_ && !index_.empty() && index_.back().offset == offset &&
      index_.back().segment == current_) {
    index_.back().offset += kNumbersPayload;
  }
  batch_closed_ = true;
}

// Numbers that go back (a reset by the peer's Logon, say) make the kept messages from there on
// stale.
void SessionStore::Renumber(int seq) {
  while (!index_.empty() && index_.back().seq >= seq) index_.pop_back();
}

void SessionStore::Set(int seq, const std::string& message) {
  if (!WorthKeeping(message)) return;
  Renumber(seq);
  last_pending_ = pending_.size();
  batch_closed_ = false;
  const std::uint64_t offset = PendingStart() + pending_.size() + kHeaderBytes;
  AppendRecord(pending_, kMessage, static_cast<std::uint32_t>(seq), message.data(), message.size());
  index_.push_back({seq, current_, static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(message.size())});
  ++pending_messages_;
  dirty_ = true;
}

void SessionStore::Get(int begin, int end, std::vector<std::string>& out) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), begin,
                             [](const Entry& e, int seq) { return e.seq < seq; });
  const std::uint64_t pending_start = PendingStart();
  for (; it != index_.end() && it->seq <= end; ++it) {
    if (it->segment == current_ && it->offset >= pending_start) {
      out.push_back(pending_.substr(it->offset - pending_start, it->size));
      continue;
    }
    std::string bytes(it->size, '\0');
    const ssize_t n = ::pread(segments_[it->segment].fd, &bytes[0], it->size, it->offset);
    if (n != static_cast<ssize_t>(it->size)) {
      log_(SystemError("FIX store " + segments_[it->segment].path + ": cannot read message " +
                       std::to_string(it->seq) + " for a resend, which gap-fills it"));
      continue;
    }
    out.push_back(std::move(bytes));
  }
}

void SessionStore::SetNextSender(int seq) {
  next_sender_ = seq;
  dirty_ = true;
}

void SessionStore::SetNextTarget(int seq) {
  next_target_ = seq;
  dirty_ = true;
}

void SessionStore::Reset(std::int64_t now_s) {
  next_sender_ = next_target_ = 1;
  created_s_ = now_s;
  index_.clear();
  pending_.clear();
  pending_messages_ = 0;
  for (Segment& s : segments_) s.end = s.messages = 0;
  current_ = 0;
  ++generation_;
  tail_.at = kNone;
  needs_header_ = truncate_ = dirty_ = true;
}

// What this flush writes, and where: a segment's start and a batch of messages are added;
// numbers alone (a turn that only received) are written into the segment's last record, which
// is made again with them in its place, as QuickFIX's file store rewrote its numbers file.
std::string SessionStore::Batch(std::uint64_t& at) {
  std::string bytes;
  if (needs_header_) bytes += StartRecord();
  if (pending_messages_ > 0) CloseBatch();
  bytes += pending_;
  if (!bytes.empty()) return bytes;
  if (tail_.at != kNone) {
    at = tail_.at;
    return TailRecord();
  }
  AppendRecord(bytes, kNumbers, 0, NumbersPayload(next_sender_, next_target_).data(),
               kNumbersPayload);
  return bytes;
}

bool SessionStore::Flush() {
  if (!dirty_) return true;
  if (truncate_) {
    if (::ftruncate(segments_[0].fd, 0) != 0 || ::ftruncate(segments_[1].fd, 0) != 0) {
      Failed(SystemError("cannot empty the files for a new session day"));
      return false;
    }
    truncate_ = false;
  }
  const Tail tail = NextTail();
  std::uint64_t at = segments_[current_].end;
  const std::string bytes = Batch(at);
  const bool alone = tail.at == kNone;
  if (at == segments_[current_].end && !RoomOnDisk(bytes.size())) {
    Failed("its disk has less free space than the " +
           std::to_string(settings_.reserve_bytes >> 20) + " MB it leaves to the journal");
    return false;
  }
  if (!Write(bytes, at)) {
    Failed(std::strerror(errno));
    return false;
  }
  if (!alone) tail_ = tail;
  if (alone && tail_.at == kNone) tail_ = {at, kNumbers, 0, ""};
  Segment& s = segments_[current_];
  s.end = std::max<std::uint64_t>(s.end, at + bytes.size());
  s.messages += pending_messages_;
  pending_.clear();
  pending_messages_ = 0;
  needs_header_ = dirty_ = false;
  if (behind_) {
    log_("FIX store " + s.path + ": written again after " + std::to_string(failures_) +
         " failed writes");
    behind_ = false;
    failures_ = 0;
  }
  if (s.messages >= settings_.window || s.end >= settings_.window * kSegmentBytesPerMessage) {
    Rotate();
  }
  return true;
}

// One write at the end of what was counted; a write cut short is cut off again, so that the
// next batch follows the last whole one.
bool SessionStore::Write(const std::string& bytes, std::uint64_t at) {
  Segment& s = segments_[current_];
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(s.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n == 0 ? ENOSPC : errno;
      if (::ftruncate(s.fd, static_cast<off_t>(s.end)) != 0) {
        // Left as it is: the next write starts at the same place, over what is there.
      }
      errno = error;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  written_since_check_ += bytes.size();
  return true;
}

bool SessionStore::RoomOnDisk(std::size_t bytes) {
  if (settings_.reserve_bytes == 0) return true;
  if (checked_room_ && written_since_check_ + bytes < kRoomCheckBytes) return true;
  struct statvfs disk {};
  if (::statvfs(folder_.c_str(), &disk) != 0) return true;  // nothing known; the write will tell
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  checked_room_ = free >= settings_.reserve_bytes + bytes;
  written_since_check_ = 0;
  return checked_room_;
}

// The session goes on: its numbers and messages stay in memory and go with the next write
// that succeeds.
void SessionStore::Failed(const std::string& why) {
  ++failures_;
  if (!behind_) {
    behind_ = true;
    log_("FIX store " + segments_[current_].path + ": cannot write (" + why +
         "); the session goes on, and what it sends is kept in memory until the store can be "
         "written");
  }
  if (pending_.size() > kMaxPendingBytes) DropPending();
}

void SessionStore::DropPending() {
  const std::uint64_t start = PendingStart();
  std::size_t dropped = 0;
  while (!index_.empty() && index_.back().segment == current_ && index_.back().offset >= start) {
    index_.pop_back();
    ++dropped;
  }
  log_("FIX store " + segments_[current_].path + ": " + std::to_string(dropped) +
       " messages that could not be written are let go; a resend gap-fills them");
  pending_.clear();
  pending_messages_ = 0;
}

void SessionStore::Forget(std::uint8_t segment) {
  index_.erase(std::remove_if(index_.begin(), index_.end(),
                              [segment](const Entry& e) { return e.segment == segment; }),
               index_.end());
}

// The older segment is emptied and takes the next messages; its messages leave the window.
void SessionStore::Rotate() {
  const std::uint8_t other = static_cast<std::uint8_t>(1 - current_);
  if (::ftruncate(segments_[other].fd, 0) != 0) {
    log_(SystemError("FIX store " + segments_[other].path + ": cannot empty it"));
    return;
  }
  Forget(other);
  segments_[other].end = segments_[other].messages = 0;
  current_ = other;
  ++generation_;
  tail_.at = kNone;
  needs_header_ = dirty_ = true;
}

void OpenStoreFolder(const std::string& folder, const StoreSettings& settings,
                     const SessionStore::Log& log) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(SystemError("cannot make the FIX store folder " + folder));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error("the FIX store folder " + folder + " is not a folder");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error(SystemError("cannot make the FIX store folder owner-only"));
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw std::runtime_error(SystemError("cannot read the FIX store folder " + folder));
  std::set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    // QuickFIX's own file store of an earlier server counts too: its numbers are taken now.
    for (const char* suffix : {kSegmentSuffix[0], kSegmentSuffix[1], ".seqnums"}) {
      const std::size_t n = std::strlen(suffix);
      if (file.size() > n && file.compare(file.size() - n, n, suffix) == 0) {
        names.insert(file.substr(0, file.size() - n));
      }
    }
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    SessionStore check(folder, name, settings, log, static_cast<std::int64_t>(::time(nullptr)));
  }
}

}  // namespace fix
}  // namespace zve
