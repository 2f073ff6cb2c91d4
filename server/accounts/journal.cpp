// The redo journal's files: entry format, appending, segments, recovery and the lock that keeps
// a second server off the same database. Applying the batches is the journal applier's.
//
// An entry is a 24-byte header (magic, payload length, sequence number, checksum of sequence
// number and payload) and the encoded batch. Numbers are in this machine's byte order: the
// files belong to the server that wrote them and are gone once their batches are in the tables.
#include "server/accounts/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace zve::accounts {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMagic = 0x314a565a;  // "ZVJ1"
constexpr std::size_t kHeaderBytes = 24;
constexpr const char* kSegmentInfix = "-redo-";
static_assert(sizeof(int) == 4, "trader numbers are stored as 32 bits");

std::uint64_t Checksum(std::uint64_t seq, std::string_view payload) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  const auto mix = [&h](unsigned char byte) { h = (h ^ byte) * 1099511628211ull; };
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(seq >> (8 * i)));
  for (char c : payload) mix(static_cast<unsigned char>(c));
  return h;
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  template <typename T>
  void Put(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out_.append(bytes, sizeof(T));
  }
  void PutText(const std::string& text) {
    Put(static_cast<std::uint32_t>(text.size()));
    out_.append(text);
  }

 private:
  std::string& out_;
};

// Reads what Writer wrote; every read checks what is left, so damaged bytes only fail.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  bool Get(T& value) {
    if (in_.size() < sizeof(T)) return false;
    std::memcpy(&value, in_.data(), sizeof(T));
    in_.remove_prefix(sizeof(T));
    return true;
  }
  bool GetText(std::string& text) {
    std::uint32_t size = 0;
    if (!Get(size) || in_.size() < size) return false;
    text.assign(in_.data(), size);
    in_.remove_prefix(size);
    return true;
  }
  // A count of items of at least min_bytes each, which must fit in what is left.
  bool GetCount(std::size_t min_bytes, std::uint32_t& count) {
    return Get(count) && count <= in_.size() / min_bytes;
  }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

template <typename T, typename PutOne>
void PutAll(Writer& w, const std::vector<T>& items, PutOne put_one) {
  w.Put(static_cast<std::uint32_t>(items.size()));
  for (const T& item : items) put_one(item);
}

template <typename T, typename GetOne>
bool GetAll(Reader& r, std::size_t min_bytes, std::vector<T>& items, GetOne get_one) {
  std::uint32_t count = 0;
  if (!r.GetCount(min_bytes, count)) return false;
  items.resize(count);
  return std::all_of(items.begin(), items.end(), get_one);
}

bool IsSegmentOf(const fs::path& file, const std::string& stem, std::uint64_t& number) {
  const std::string name = file.filename().string();
  const std::string prefix = stem + kSegmentInfix;
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  number = std::stoull(digits);
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read journal " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SystemError(const std::string& what) {
  return what + ": " + std::error_code(errno, std::generic_category()).message();
}

bool DiskIsFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

std::string Folder(const std::string& base) {
  const fs::path path(base);
  return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

JournalCalls& OverriddenCalls() {
  static JournalCalls calls;
  return calls;
}

// A whole entry at the front of some bytes: its header is sound, its payload is all there, its
// checksum matches and its batch decodes.
struct Entry {
  std::uint64_t seq = 0;
  std::size_t bytes = 0;  // header and payload
  WriteBatch batch;
};

std::optional<Entry> ParseEntry(std::string_view rest) {
  std::uint32_t magic = 0, size = 0;
  std::uint64_t seq = 0, sum = 0;
  Reader header(rest);
  if (!(header.Get(magic) && header.Get(size) && header.Get(seq) && header.Get(sum)) ||
      magic != kMagic || rest.size() - kHeaderBytes < size) {
    return std::nullopt;
  }
  const std::string_view payload = rest.substr(kHeaderBytes, size);
  Entry entry{seq, kHeaderBytes + size, {}};
  if (Checksum(seq, payload) != sum || !DecodeBatch(payload, entry.batch)) return std::nullopt;
  return entry;
}

// Where the first whole entry numbered above `after` begins, at `from` or later; npos when none
// does. A write cut short by a crash leaves nothing whole behind it.
std::size_t FindIntactEntry(std::string_view bytes, std::size_t from, std::uint64_t after) {
  char magic[sizeof kMagic];
  std::memcpy(magic, &kMagic, sizeof kMagic);
  const std::string_view needle(magic, sizeof magic);
  for (std::size_t at = bytes.find(needle, from); at != std::string_view::npos;
       at = bytes.find(needle, at + 1)) {
    const std::optional<Entry> entry = ParseEntry(bytes.substr(at));
    if (entry && entry->seq > after) return at;
  }
  return std::string_view::npos;
}

// The error that stops a start on damage. It names the file and the byte, so that the operator
// can keep and inspect it; the files are left as they are.
std::string Damaged(const std::string& path, std::size_t offset, std::string_view bytes,
                    std::size_t next) {
  std::string message = "journal " + path + " is damaged at byte " + std::to_string(offset);
  if (next != std::string::npos) {
    message += ", and an intact entry (batch " +
               std::to_string(ParseEntry(bytes.substr(next))->seq) + ") follows at byte " +
               std::to_string(next);
  }
  return message +
         ": acknowledged batches would be lost, so the server does not start; the journal's "
         "files are left as they are";
}

// The bytes of `rest` that the header of batch `seq` would have, at their places: the magic and,
// when the batch's number is known (seq > 0), the sequence number.
bool MatchesHeader(std::string_view rest, std::uint64_t seq) {
  char header[kHeaderBytes] = {};
  std::memcpy(header, &kMagic, sizeof kMagic);
  std::memcpy(header + 8, &seq, sizeof seq);
  const auto same = [&](std::size_t from, std::size_t to) {
    to = std::min(to, rest.size());
    return from >= to || rest.substr(from, to - from) == std::string_view(header + from, to - from);
  };
  return same(0, 4) && (seq == 0 || same(8, 16));
}

// What a write cut short by a crash can leave after the last whole entry: the first part of the
// next entry (its magic and number as expected, fewer bytes than its header says), or zeros where
// the machine went down before the data reached the disk. Anything else there, such as a whole
// entry whose checksum fails (a changed byte), is damage to what may have been acknowledged.
// Returns what the log should say of the bytes dropped, or nothing for damage.
std::optional<std::string> TornEnd(std::string_view rest, std::uint64_t expected) {
  const std::string count = std::to_string(rest.size());
  if (std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; })) {
    return count + " bytes of zeros (space a crash left unwritten)";
  }
  if (!MatchesHeader(rest, expected)) return std::nullopt;
  std::uint32_t size = 0;
  if (rest.size() >= 8) std::memcpy(&size, rest.data() + 4, sizeof size);
  if (rest.size() >= kHeaderBytes && rest.size() - kHeaderBytes >= size) return std::nullopt;
  const std::string batch = expected ? "batch " + std::to_string(expected) : "a batch";
  return batch + " cut short, " + count + " of " +
         (rest.size() >= 8 ? std::to_string(kHeaderBytes + size) : std::string("at least 24")) +
         " bytes (a write a crash interrupted, never acknowledged)";
}

// The log line for a torn end that a start drops.
std::string DroppedNote(const std::string& path, std::size_t offset, const std::string& what,
                        std::uint64_t expected, std::uint64_t applied) {
  std::string note =
      "journal " + path + " ends at byte " + std::to_string(offset) + " in " + what + "; dropped";
  if (expected && expected <= applied) note += " (the tables hold that batch already)";
  return note;
}

// A trader change: its number, which fields it sets (kSetsDisabled, kDisabled, kSetsHash) and
// the hash when it sets one.
constexpr std::uint8_t kSetsDisabled = 1, kDisabled = 2, kSetsHash = 4;

void PutTraderChanges(Writer& w, const std::vector<TraderChange>& changes) {
  PutAll(w, changes, [&w](const TraderChange& c) {
    w.Put(c.number);
    w.Put(static_cast<std::uint8_t>((c.disabled ? kSetsDisabled : 0) |
                                    (c.disabled.value_or(false) ? kDisabled : 0) |
                                    (c.password_hash ? kSetsHash : 0)));
    if (c.password_hash) w.PutText(*c.password_hash);
  });
}

bool GetTraderChanges(Reader& r, std::vector<TraderChange>& changes) {
  return GetAll(r, 5, changes, [&r](TraderChange& c) {
    std::uint8_t flags = 0;
    if (!r.Get(c.number) || !r.Get(flags) || flags >= 8 ||
        (flags & kDisabled && !(flags & kSetsDisabled))) {
      return false;
    }
    if (flags & kSetsDisabled) c.disabled = (flags & kDisabled) != 0;
    if (!(flags & kSetsHash)) return true;
    c.password_hash.emplace();
    return r.GetText(*c.password_hash);
  });
}

// The results' part, last of all: which of its pieces follow (kAccountResults: a baseline for
// each account write, in their order; kReset; kSaved), then those pieces.
constexpr std::uint8_t kAccountResults = 1, kReset = 2, kSaved = 4;

std::uint8_t ResultPieces(const WriteBatch& batch) {
  const bool counted = std::any_of(batch.accounts.begin(), batch.accounts.end(),
                                   [](const AccountWrite& a) { return a.with_results; });
  return static_cast<std::uint8_t>((counted ? kAccountResults : 0) | (batch.reset ? kReset : 0) |
                                   (batch.saved.empty() ? 0 : kSaved));
}

void PutBaseline(Writer& w, const Baseline& b) {
  w.Put(b.baseline_cents);
  w.Put(b.baseline_ms);
  w.Put(b.trades);
  w.Put(b.shares);
}

bool GetBaseline(Reader& r, Baseline& b) {
  return r.Get(b.baseline_cents) && r.Get(b.baseline_ms) && r.Get(b.trades) && r.Get(b.shares);
}

void PutSaved(Writer& w, const SavedResults& s) {
  w.Put(s.lesson);
  w.PutText(s.name);
  w.Put(s.started_ms);
  w.Put(s.saved_ms);
  PutAll(w, s.rows, [&w](const ResultRow& row) {
    w.Put(row.rank);
    w.Put(row.number);
    w.PutText(row.id);
    w.PutText(row.name);
    w.Put(row.equity_cents);
    w.Put(row.pnl_cents);
    w.Put(row.trades);
    w.Put(row.shares);
  });
}

bool GetSaved(Reader& r, SavedResults& s) {
  return r.Get(s.lesson) && r.GetText(s.name) && r.Get(s.started_ms) && r.Get(s.saved_ms) &&
         GetAll(r, 48, s.rows, [&r](ResultRow& row) {
           return r.Get(row.rank) && r.Get(row.number) && r.GetText(row.id) &&
                  r.GetText(row.name) && r.Get(row.equity_cents) && r.Get(row.pnl_cents) &&
                  r.Get(row.trades) && r.Get(row.shares);
         });
}

void PutResults(Writer& w, const WriteBatch& batch, std::uint8_t pieces) {
  w.Put(pieces);
  if (pieces & kAccountResults) {
    for (const AccountWrite& a : batch.accounts) PutBaseline(w, a.results);
  }
  if (pieces & kReset) {
    w.Put(batch.reset->balance_cents);
    w.Put(batch.reset->time_ms);
  }
  if (pieces & kSaved) PutAll(w, batch.saved, [&w](const SavedResults& s) { PutSaved(w, s); });
}

bool GetResults(Reader& r, WriteBatch& batch) {
  std::uint8_t pieces = 0;
  if (!r.Get(pieces) || pieces == 0 || pieces >= 8 ||
      ((pieces & kAccountResults) && batch.accounts.empty())) {
    return false;
  }
  if (pieces & kAccountResults) {
    for (AccountWrite& a : batch.accounts) {
      a.with_results = true;
      if (!GetBaseline(r, a.results)) return false;
    }
  }
  if (pieces & kReset) {
    batch.reset.emplace();
    if (!r.Get(batch.reset->balance_cents) || !r.Get(batch.reset->time_ms)) return false;
  }
  if ((pieces & kSaved) &&
      !(GetAll(r, 28, batch.saved, [&r](SavedResults& s) { return GetSaved(r, s); }) &&
        !batch.saved.empty())) {
    return false;
  }
  return r.done();
}

}  // namespace

void OverrideJournalCallsForTests(JournalCalls calls) {
  OverriddenCalls() = std::move(calls);
}

std::string EncodeBatch(const WriteBatch& batch) {
  std::string out;
  Writer w(out);
  PutAll(w, batch.executions, [&w](const StoredExecution& e) {
    w.Put(e.order_id);
    w.Put(e.trader);
    w.PutText(e.line);
    w.Put(e.time_ms);
  });
  PutAll(w, batch.inserted_orders, [&w](const StoredOrder& o) {
    w.Put(o.id);
    w.Put(o.trader);
    w.PutText(o.line);
    w.Put(o.remaining);
    w.Put(o.placed_ms);
  });
  PutAll(w, batch.updated_orders, [&w](const std::pair<std::uint64_t, std::int32_t>& u) {
    w.Put(u.first);
    w.Put(u.second);
  });
  PutAll(w, batch.deleted_orders, [&w](std::uint64_t id) { w.Put(id); });
  PutAll(w, batch.accounts, [&w](const AccountWrite& a) {
    w.Put(a.number);
    w.Put(a.cash_cents);
    w.Put(static_cast<std::uint32_t>(a.instruments));
    for (std::size_t i = 0; i < kPositions; ++i) {
      if (!(a.instruments & (1u << i))) continue;
      w.Put(a.positions[i].shares);
      w.Put(a.positions[i].average);
    }
  });
  // Last, and only when there are any, so that a batch without them reads as it always did and
  // journals written before they were kept still read. The entry's checksum, not the format,
  // tells a batch cut short from one without movements. The programs' names of inserted orders
  // follow the movements in the same way.
  std::vector<const StoredOrder*> named;
  for (const StoredOrder& o : batch.inserted_orders) {
    if (!o.client_id.empty()) named.push_back(&o);
  }
  // The reserved order numbers follow them, and the operator's changes to traders follow those
  // (the reservation then written even when it is 0); the results' part comes last (the
  // changes then written even when there are none).
  const std::uint8_t results = ResultPieces(batch);
  const bool traders = !batch.traders.empty() || results;
  if (batch.movements.empty() && named.empty() && batch.reserved_ids == 0 && !traders) return out;
  PutAll(w, batch.movements, [&w](const CashMovement& m) {
    w.Put(m.trader);
    w.Put(m.cents);
    w.Put(m.time_ms);
  });
  if (named.empty() && batch.reserved_ids == 0 && !traders) return out;
  PutAll(w, named, [&w](const StoredOrder* o) {
    w.Put(o->id);
    w.PutText(o->client_id);
  });
  if (batch.reserved_ids != 0 || traders) w.Put(batch.reserved_ids);
  if (traders) PutTraderChanges(w, batch.traders);
  if (results) PutResults(w, batch, results);
  return out;
}

namespace {

// Gives the inserted orders their programs' names, read after the movements.
bool GetClientIds(Reader& r, WriteBatch& batch) {
  std::uint32_t count = 0;
  if (!r.GetCount(12, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t id = 0;
    std::string name;
    if (!r.Get(id) || !r.GetText(name)) return false;
    auto it = std::find_if(batch.inserted_orders.begin(), batch.inserted_orders.end(),
                           [id](const StoredOrder& o) { return o.id == id; });
    if (it == batch.inserted_orders.end()) return false;
    it->client_id = std::move(name);
  }
  return true;
}

}  // namespace

bool DecodeBatch(std::string_view bytes, WriteBatch& batch) {
  Reader r(bytes);
  batch = WriteBatch{};
  const bool ok =
      GetAll(r, 24, batch.executions,
             [&](StoredExecution& e) {
               return r.Get(e.order_id) && r.Get(e.trader) && r.GetText(e.line) && r.Get(e.time_ms);
             }) &&
      GetAll(r, 28, batch.inserted_orders,
             [&](StoredOrder& o) {
               return r.Get(o.id) && r.Get(o.trader) && r.GetText(o.line) && r.Get(o.remaining) &&
                      r.Get(o.placed_ms);
             }) &&
      GetAll(r, 12, batch.updated_orders,
             [&](std::pair<std::uint64_t, std::int32_t>& u) {
               return r.Get(u.first) && r.Get(u.second);
             }) &&
      GetAll(r, 8, batch.deleted_orders, [&](std::uint64_t& id) { return r.Get(id); }) &&
      GetAll(r, 16, batch.accounts, [&](AccountWrite& a) {
        std::uint32_t instruments = 0;
        if (!r.Get(a.number) || !r.Get(a.cash_cents) || !r.Get(instruments) ||
            instruments >= (1u << kPositions)) {
          return false;
        }
        a.instruments = instruments;
        for (std::size_t i = 0; i < kPositions; ++i) {
          if ((instruments & (1u << i)) &&
              !(r.Get(a.positions[i].shares) && r.Get(a.positions[i].average))) {
            return false;
          }
        }
        return true;
      });
  if (!ok) return false;
  if (r.done()) return true;  // journaled before movements were kept
  if (!GetAll(r, 20, batch.movements, [&](CashMovement& m) {
        return r.Get(m.trader) && r.Get(m.cents) && r.Get(m.time_ms);
      })) {
    return false;
  }
  if (r.done()) return true;  // journaled before programs' orders were kept
  if (!GetClientIds(r, batch)) return false;
  if (r.done()) return true;
  if (!r.Get(batch.reserved_ids)) return false;
  if (r.done()) return batch.reserved_ids != 0;  // journaled before traders' changes were kept
  if (!GetTraderChanges(r, batch.traders)) return false;
  if (r.done()) return !batch.traders.empty();  // journaled before results were kept
  return GetResults(r, batch);
}

Journal::Journal(const std::string& db_path, std::size_t segment_bytes, bool sync)
    : base_(db_path), segment_limit_(segment_bytes), sync_(sync), calls_(OverriddenCalls()) {
  if (!calls_.write)
    calls_.write = [](int fd, const void* data, std::size_t size) {
      return ::write(fd, data, size);
    };
  if (!calls_.sync) calls_.sync = [](int fd) { return ::fdatasync(fd); };
  const std::string lock_path = base_ + "-redo.lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) throw std::runtime_error(SystemError("cannot open " + lock_path));
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    const std::string message = held ? "the database " + db_path + " is in use by another server"
                                     : SystemError("cannot lock " + lock_path);
    ::close(lock_fd_);
    throw std::runtime_error(message);
  }
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
  ::close(lock_fd_);  // releases the lock
}

std::string Journal::SegmentPath(std::uint64_t number) const {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(number));
  return base_ + kSegmentInfix + digits;
}

std::vector<std::pair<std::uint64_t, std::string>> Journal::SegmentFiles() const {
  const fs::path base(base_);
  const fs::path dir(Folder(base_));
  std::vector<std::pair<std::uint64_t, std::string>> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::uint64_t number = 0;
    if (IsSegmentOf(entry.path(), base.filename().string(), number)) {
      found.emplace_back(number, entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> Journal::Segments() const {
  std::vector<std::string> paths;
  for (auto& [number, path] : SegmentFiles()) paths.push_back(std::move(path));
  return paths;
}

std::vector<JournalEntry> Journal::Recover(std::uint64_t applied, std::string* dropped) const {
  std::vector<JournalEntry> entries;
  const std::vector<std::string> segments = Segments();
  std::uint64_t expected = 0;  // the sequence number the next entry must have, once one is seen
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string bytes = ReadFile(segments[i]);
    const bool last = i + 1 == segments.size();
    for (std::size_t offset = 0; offset < bytes.size();) {
      std::optional<Entry> entry = ParseEntry(std::string_view(bytes).substr(offset));
      if (!entry || (expected && entry->seq != expected)) {
        // Only the last segment may end in a write that was cut short; damage that intact
        // entries follow is no such end, since those entries were acknowledged.
        const std::size_t next = FindIntactEntry(bytes, offset, expected ? expected - 1 : 0);
        const std::optional<std::string> torn =
            last && next == std::string::npos
                ? TornEnd(std::string_view(bytes).substr(offset), expected)
                : std::nullopt;
        if (!torn) throw std::runtime_error(Damaged(segments[i], offset, bytes, next));
        if (dropped) *dropped = DroppedNote(segments[i], offset, *torn, expected, applied);
        break;
      }
      if (!expected && entry->seq > applied + 1) {
        throw std::runtime_error("journal " + segments[i] + " does not follow the database");
      }
      expected = entry->seq + 1;
      offset += entry->bytes;
      if (entry->seq > applied) entries.push_back({entry->seq, std::move(entry->batch)});
    }
  }
  return entries;
}

void Journal::Start(std::uint64_t next_seq) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  CheckRoom();
  segment_number_ = 0;  // numbers go on from the highest, so that no name comes back
  for (const auto& [number, path] : SegmentFiles()) {
    segment_number_ = number;
    if (::unlink(path.c_str()) != 0) throw std::runtime_error(SystemError("cannot remove " + path));
  }
  {
    MutexLock lock(closed_mutex_);
    closed_.clear();
  }
  next_seq_ = next_seq;
  ++segment_number_;
  OpenSegment();
}

// A server that starts on a full disk would refuse its first order; it had better not start,
// and say why.
void Journal::CheckRoom() const {
  struct statvfs disk {};
  const std::string folder = Folder(base_);
  if (::statvfs(folder.c_str(), &disk) != 0) return;  // nothing known; the writes will tell
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (free >= segment_limit_) return;
  throw DiskFull("the disk of " + folder + " is full: " + std::to_string(free / 1024) +
                 " KB free, and the journal needs " + std::to_string(segment_limit_ / 1024) +
                 " KB for a segment");
}

void Journal::OpenSegment() {
  const std::string path = SegmentPath(segment_number_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    const std::string message = SystemError("cannot create journal " + path);
    if (DiskIsFull(errno)) throw DiskFull(message);
    throw std::runtime_error(message);
  }
  segment_bytes_ = 0;
  SyncFolder();
}

// A new file's name (and a removed one's absence) reaches the disk with its folder.
void Journal::SyncFolder() const {
  if (!sync_) return;
  const int dir = ::open(Folder(base_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw std::runtime_error(SystemError("cannot open the journal's folder"));
  const int rc = ::fsync(dir);
  ::close(dir);
  if (rc != 0) throw std::runtime_error(SystemError("cannot sync the journal's folder"));
}

// What is in the file after a torn entry would never be read; the journal takes no more.
void Journal::Failed(const std::string& what) {
  const int error = errno;
  const std::string message = SystemError(what);
  ::close(fd_);
  fd_ = -1;
  if (DiskIsFull(error)) throw DiskFull("the disk is full: " + message);
  throw std::runtime_error(message);
}

void Journal::WriteAll(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = calls_.write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Failed("cannot write the journal");
    if (n == 0) {
      errno = ENOSPC;  // a write that takes nothing and reports nothing: no room
      Failed("cannot write the journal");
    }
    done += static_cast<std::size_t>(n);
  }
  // One sync per batch: the server gathers a turn's replies into one batch, so a busy server
  // syncs once for many orders.
  while (sync_ && calls_.sync(fd_) != 0) {
    if (errno != EINTR) Failed("cannot sync the journal");
  }
}

std::uint64_t Journal::Append(const WriteBatch& batch) {
  if (fd_ < 0) throw std::runtime_error("the journal is not open");
  const std::uint64_t seq = next_seq_;
  const std::string payload = EncodeBatch(batch);
  buffer_.clear();
  Writer header(buffer_);
  header.Put(kMagic);
  header.Put(static_cast<std::uint32_t>(payload.size()));
  header.Put(seq);
  header.Put(Checksum(seq, payload));
  buffer_ += payload;
  WriteAll(buffer_);
  next_seq_ = seq + 1;
  segment_bytes_ += buffer_.size();
  if (segment_bytes_ >= segment_limit_) {
    ::close(fd_);
    fd_ = -1;
    {
      MutexLock lock(closed_mutex_);
      closed_.emplace_back(segment_number_, seq);
    }
    ++segment_number_;
    OpenSegment();
  }
  return seq;
}

void Journal::Forget(std::uint64_t applied) {
  MutexLock lock(closed_mutex_);
  auto it = closed_.begin();
  for (; it != closed_.end() && it->second <= applied; ++it) {
    ::unlink(SegmentPath(it->first).c_str());
  }
  closed_.erase(closed_.begin(), it);
}

}  // namespace zve::accounts
