// The files of one FIX session's message store: its sequence numbers, its creation time and a
// bounded window of the messages it sent, for resends. Plain types, so that tests can damage
// and read the files; QuickFIX's side of the store (its MessageStore interface) is
// quickfix_store.h.
//
// A session has two segment files, written in turn. Each holds records (a 16-byte header of
// magic, kind and length, sequence number and checksum, then the payload): a start (segment
// generation, creation time, next sequence numbers) opens every segment, and then come
// messages. What a turn of the gateway produced is written at once, in one write, before the
// connection's bytes go out, its last message carrying the next sequence numbers; a batch
// counts only once they are written. A turn that only received writes its numbers into the
// segment's last record, which it writes again in its place.
// When the current segment holds a window of messages, the older one is emptied and becomes
// the current: the store keeps between one and two windows of messages per session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zve {
namespace fix {

struct StoreSettings {
  // Messages a session keeps for resends (at least this many, at most twice this many); a
  // ResendRequest for older ones is answered with a gap fill.
  std::size_t window = 10'000;
  // Free disk the store leaves to the journal: it writes nothing while its disk has less.
  std::uint64_t reserve_bytes = std::uint64_t{256} << 20;
};

// The segment files of a session named `name` ("FIX.4.4-ZVE-alice01") in the folder.
std::string SegmentPath(const std::string& folder, const std::string& name, int segment);
bool StoreExists(const std::string& folder, const std::string& name);

class SessionStore {
 public:
  using Log = std::function<void(const std::string&)>;
  // Reads the session's files, if any. A batch whose write was cut short (it was never
  // acknowledged, since nothing is sent before its write) is cut off and logged; damage to
  // anything written whole throws std::runtime_error naming the file and the byte, and leaves
  // the files as they are. now_s: the creation time of a new store (seconds since 1970).
  SessionStore(const std::string& folder, const std::string& name, const StoreSettings& settings,
               Log log, std::int64_t now_s);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // A message sent with that number. Only messages worth resending are kept: session-level
  // ones, market data and rejects are gap-filled on a resend instead.
  void Set(int seq, const std::string& message);
  // The kept messages numbered from begin to end, in order; older ones are simply absent.
  void Get(int begin, int end, std::vector<std::string>& out) const;
  int next_sender() const { return next_sender_; }
  int next_target() const { return next_target_; }
  void SetNextSender(int seq);
  void SetNextTarget(int seq);
  std::int64_t created_s() const { return created_s_; }
  // Starts a new session day: numbers 1, no messages, created now.
  void Reset(std::int64_t now_s);

  // Writes what changed since the last write, in one write. On failure (a full disk, say) it
  // logs once, keeps the batch in memory and tries again at the next flush; the session goes
  // on. Returns false while the store is behind.
  bool Flush();
  bool dirty() const { return dirty_; }
  std::size_t kept() const { return index_.size(); }
  const std::string& name() const { return name_; }

 private:
  struct Entry {
    int seq;
    std::uint8_t segment;
    std::uint32_t offset, size;  // of the message's bytes in its segment
  };
  struct Segment {
    int fd = -1;
    std::string path;
    std::uint64_t end = 0;  // bytes written and counted
    std::size_t messages = 0;
  };
  void Recover(std::int64_t now_s, bool existed);
  void TakeEarlierStore();
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // A record that numbers alone are written into.
  struct Tail {
    std::uint64_t at;
    std::uint8_t kind;
    std::uint32_t seq;
    std::string message;
  };
  std::string StartRecord() const;
  void CloseBatch();
  Tail NextTail() const;
  std::string TailRecord() const;
  std::string Batch(std::uint64_t& at);
  bool Write(const std::string& bytes, std::uint64_t at);
  bool RoomOnDisk(std::size_t bytes);
  void Failed(const std::string& why);
  void Rotate();
  void DropPending();
  void Forget(std::uint8_t segment);
  void Renumber(int seq);
  std::uint64_t PendingStart() const;

  std::string folder_, name_;
  StoreSettings settings_;
  Log log_;
  Segment segments_[2];
  std::uint8_t current_ = 0;
  std::uint64_t generation_ = 0;
  int next_sender_ = 1, next_target_ = 1;
  std::int64_t created_s_ = 0;
  std::vector<Entry> index_;  // by sequence number
  std::string pending_;       // message records not yet written
  std::size_t pending_messages_ = 0;
  std::size_t last_pending_ = 0;  // where the last of them starts in pending_
  bool batch_closed_ = false;     // it carries the numbers already
  Tail tail_{kNone, 0, 0, ""};    // the current segment's last record
  bool dirty_ = false, needs_header_ = false, truncate_ = false, behind_ = false;
  std::size_t failures_ = 0;
  std::uint64_t written_since_check_ = 0;
  bool checked_room_ = false;
};

// Makes the store's folder (owner only) and reads every session's files in it, so that damage
// stops the start and torn batches are cut off and logged before any session opens.
void OpenStoreFolder(const std::string& folder, const StoreSettings& settings,
                     const SessionStore::Log& log);

}  // namespace fix
}  // namespace zve
