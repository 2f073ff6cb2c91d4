// The redo journal's files: entry format, appending, segments, recovery and the lock that keeps
// a second server off the same database. Applying the batches is in store.cpp.
//
// An entry is a 24-byte header (magic, payload length, sequence number, checksum of sequence
// number and payload) and the encoded batch. Numbers are in this machine's byte order: the
// files belong to the server that wrote them and are gone once their batches are in the tables.
#include "server/accounts/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace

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
  return out;
}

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
  return ok && r.done();
}

Journal::Journal(const std::string& db_path, std::size_t segment_bytes)
    : base_(db_path), segment_limit_(segment_bytes) {
  const std::string lock_path = base_ + "-redo.lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
  const fs::path dir = base.has_parent_path() ? base.parent_path() : fs::path(".");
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

std::vector<JournalEntry> Journal::Recover(std::uint64_t applied) const {
  std::vector<JournalEntry> entries;
  const std::vector<std::string> segments = Segments();
  std::uint64_t expected = 0;  // the sequence number the next entry must have, once one is seen
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string bytes = ReadFile(segments[i]);
    const bool last = i + 1 == segments.size();
    std::string_view rest(bytes);
    while (!rest.empty()) {
      std::uint32_t magic = 0, size = 0;
      std::uint64_t seq = 0, sum = 0;
      Reader header(rest);
      WriteBatch batch;
      const bool whole = header.Get(magic) && header.Get(size) && header.Get(seq) &&
                         header.Get(sum) && magic == kMagic && rest.size() - kHeaderBytes >= size;
      const std::string_view payload = whole ? rest.substr(kHeaderBytes, size) : "";
      if (!whole || Checksum(seq, payload) != sum || (expected && seq != expected) ||
          !DecodeBatch(payload, batch)) {
        if (last) break;  // the torn end of a write that was never answered
        throw std::runtime_error("journal " + segments[i] + " is damaged");
      }
      if (!expected && seq > applied + 1) {
        throw std::runtime_error("journal " + segments[i] + " does not follow the database");
      }
      expected = seq + 1;
      if (seq > applied) entries.push_back({seq, std::move(batch)});
      rest.remove_prefix(kHeaderBytes + size);
    }
  }
  return entries;
}

void Journal::Start(std::uint64_t next_seq) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  segment_number_ = 0;  // numbers go on from the highest, so that no name comes back
  for (const auto& [number, path] : SegmentFiles()) {
    segment_number_ = number;
    if (::unlink(path.c_str()) != 0) throw std::runtime_error(SystemError("cannot remove " + path));
  }
  {
    std::lock_guard<std::mutex> lock(closed_mutex_);
    closed_.clear();
  }
  next_seq_ = next_seq;
  ++segment_number_;
  OpenSegment();
}

void Journal::OpenSegment() {
  const std::string path = SegmentPath(segment_number_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error(SystemError("cannot create journal " + path));
  segment_bytes_ = 0;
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
  for (std::size_t done = 0; done < buffer_.size();) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // What is in the file after a torn entry would never be read; take no more.
      const std::string message = SystemError("cannot write the journal");
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(message);
    }
    done += static_cast<std::size_t>(n);
  }
  next_seq_ = seq + 1;
  segment_bytes_ += buffer_.size();
  if (segment_bytes_ >= segment_limit_) {
    ::close(fd_);
    fd_ = -1;
    {
      std::lock_guard<std::mutex> lock(closed_mutex_);
      closed_.emplace_back(segment_number_, seq);
    }
    ++segment_number_;
    OpenSegment();
  }
  return seq;
}

void Journal::Forget(std::uint64_t applied) {
  std::lock_guard<std::mutex> lock(closed_mutex_);
  auto it = closed_.begin();
  for (; it != closed_.end() && it->second <= applied; ++it) {
    ::unlink(SegmentPath(it->first).c_str());
  }
  closed_.erase(closed_.begin(), it);
}

}  // namespace zve::accounts
