// The redo journal in front of the accounts tables: the running venue's write batches appended
// to segment files beside the database, so that a batch is safe from a crash of the process as
// soon as one write call returns, and the tables can take many batches in one transaction later.
// Applying batches to the tables is the store's; this file holds only the files and their format.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/accounts/types.h"
#include "server/engine/guarded.h"

namespace zve::accounts {

// A batch and its place in the journal; sequence numbers rise by one from batch to batch.
struct JournalEntry {
  std::uint64_t seq = 0;
  WriteBatch batch;
};

// The encoded form of a batch, without the entry's header; exposed for the fuzz target and tests.
std::string EncodeBatch(const WriteBatch& batch);
// False when the bytes are not exactly one encoded batch.
bool DecodeBatch(std::string_view bytes, WriteBatch& batch);

// The system calls an append makes, replaceable so that a test can make one fail as a full disk
// does without filling one. A journal takes the calls in force when it is opened.
struct JournalCalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> sync;  // fdatasync
};
// Empty members restore the real calls.
void OverrideJournalCallsForTests(JournalCalls calls);

class Journal {
 public:
  // A segment is closed and a new one begun once it holds this many bytes.
  static constexpr std::size_t kSegmentBytes = 16u << 20;

  // Takes the journal of the database at db_path (files db_path-redo-NNNNNNNN and the lock
  // db_path-redo.lock); throws std::runtime_error when another process holds it. With sync, an
  // append returns only once its entry is on the disk (fdatasync), and new and removed segment
  // names are synced too, so that what was acknowledged survives a crash of the machine.
  explicit Journal(const std::string& db_path, std::size_t segment_bytes = kSegmentBytes,
                   bool sync = false);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The batches after `applied` that the files hold, in order. Reading stops at a torn end of
  // the last segment, which a crash in mid-write leaves and which was never acknowledged: the
  // first part of the next entry (fewer bytes than its header says, its magic and sequence
  // number as expected) or zeros, and no intact entry after it; `dropped` then says what was
  // dropped and where, for the log. Damage anywhere else, a whole last entry that fails its
  // checksum included, throws, naming the file and the byte, since acknowledged batches would
  // be lost; the files stay as they are.
  std::vector<JournalEntry> Recover(std::uint64_t applied, std::string* dropped = nullptr) const;
  // Removes every segment and begins a new one; the next batch gets sequence number next_seq.
  // Called only once all that Recover returned is applied and committed, since it removes
  // segments without reading them. Throws DiskFull when the disk has no room for a segment.
  void Start(std::uint64_t next_seq) ZV_EXCLUDES(closed_mutex_);

  // Appends a batch and returns its sequence number; throws when the file cannot take it
  // (DiskFull when the disk is full). One thread at a time.
  std::uint64_t Append(const WriteBatch& batch) ZV_EXCLUDES(closed_mutex_);
  // Removes the closed segments whose batches are all at or below `applied`. Safe beside Append.
  void Forget(std::uint64_t applied) ZV_EXCLUDES(closed_mutex_);

  // Segment files present, for tests.
  std::vector<std::string> Segments() const;

 private:
  std::string SegmentPath(std::uint64_t number) const;
  std::vector<std::pair<std::uint64_t, std::string>> SegmentFiles()
      const;  // number, path; in order
  void CheckRoom() const;
  void OpenSegment();
  void SyncFolder() const;
  void WriteAll(const std::string& bytes);
  [[noreturn]] void Failed(const std::string& what);

  std::string base_;
  std::size_t segment_limit_;
  bool sync_;
  JournalCalls calls_;
  int lock_fd_ = -1;
  int fd_ = -1;  // the segment being appended to
  std::uint64_t segment_number_ = 0;
  std::size_t segment_bytes_ = 0;
  std::uint64_t next_seq_ = 1;
  std::string buffer_;
  // Closed segments: number and the last sequence number in it; Append (the writer thread) adds
  // them, Forget (the tables thread) removes them.
  Mutex closed_mutex_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> closed_ ZV_GUARDED_BY(closed_mutex_);
};

}  // namespace zve::accounts
