// The redo journal: batches come back whole from its files; the torn end a crash leaves is
// dropped while damage before it is refused; closed segments go once applied; one server at a
// time; and a store applies what a crash left exactly once.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "server/accounts/journal.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using accounts::Journal;
using accounts::WriteBatch;

constexpr std::int64_t kBalance = 10'000'000;

// A batch with a row of every kind and two of the four positions changed.
WriteBatch Rich(std::uint64_t n) {
  WriteBatch b;
  b.executions.push_back({n, 1, "Buy      100 ZVN   18.85 12:00:00 000001", 1000});
  b.inserted_orders.push_back({n, 2, "order line", 75, 2000});
  b.updated_orders.emplace_back(n + 1, 25);
  b.deleted_orders.push_back(n + 2);
  accounts::AccountWrite a;
  a.number = 1;
  a.cash_cents = -5;
  a.instruments = 0b1010;
  a.positions[1] = {300, 18.855};
  a.positions[3] = {-100, 0.5};
  b.accounts.push_back(a);
  return b;
}

// One fill's worth: an execution and the trader's new cash.
WriteBatch Fill(int trader, std::int64_t cash_cents, std::uint64_t order_id) {
  WriteBatch b;
  b.executions.push_back({order_id, trader, "Buy      100 ZVN   18.85 12:00:00 000001", 0});
  b.accounts.push_back({trader, cash_cents, 0, {}});
  return b;
}

std::uint64_t Size(const std::string& path) {
  return std::filesystem::file_size(path);
}

void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(JournalFormat, BatchesComeBackWholeAndNoPartDecodes) {
  const WriteBatch b = Rich(7);
  const std::string bytes = accounts::EncodeBatch(b);
  WriteBatch back;
  ASSERT_TRUE(accounts::DecodeBatch(bytes, back));
  EXPECT_EQ(accounts::EncodeBatch(back), bytes);
  EXPECT_EQ(back.executions.at(0).line, b.executions[0].line);
  EXPECT_EQ(back.inserted_orders.at(0).remaining, 75);
  EXPECT_EQ(back.updated_orders.at(0).second, 25);
  EXPECT_EQ(back.deleted_orders.at(0), 9u);
  EXPECT_EQ(back.accounts.at(0).instruments, 0b1010u);
  EXPECT_EQ(back.accounts[0].positions[1].average, 18.855);
  EXPECT_EQ(back.accounts[0].positions[3].shares, -100);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(accounts::DecodeBatch(bytes.substr(0, n), back)) << n;
  }
  EXPECT_FALSE(accounts::DecodeBatch(bytes + 'x', back));
}

// A batch of a hundred fills, larger than the kilobyte the tests cut off the journal's end.
WriteBatch Big(std::uint64_t n) {
  WriteBatch b;
  for (int i = 0; i < 100; ++i) {
    b.executions.push_back({n, 1, "Buy      100 ZVN   18.85 12:00:00 000001", 1000 + i});
  }
  return b;
}

void ChangeByte(const std::string& path, std::uint64_t at, char value) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.put(value);
}

// Four small batches and a big fifth, the way a crash leaves them: then the damage.
struct EndCase {
  const char* name;
  std::function<void(const std::string& segment)> damage;
  std::size_t recovered;  // of five batches; 0: the start is refused
  const char* note;       // what the log must say of the end dropped; "" for nothing
};

const EndCase kEndCases[] = {
    {"untouched", [](const std::string&) {}, 5, ""},
    {"the last byte flipped", [](const std::string& s) { ChangeByte(s, Size(s) - 1, '\x5a'); }, 0,
     ""},
    {"a kilobyte cut off",
     [](const std::string& s) { std::filesystem::resize_file(s, Size(s) - 1024); }, 4,
     "in batch 5 cut short, "},
    {"cut inside the last entry's header",
     [](const std::string& s) {
       std::filesystem::resize_file(s, Size(s) - accounts::EncodeBatch(Big(5)).size() - 10);
     },
     4, "in batch 5 cut short, 14 of "},
    {"three bytes cut off",
     [](const std::string& s) { std::filesystem::resize_file(s, Size(s) - 3); }, 4,
     "in batch 5 cut short, "},
    {"half a header after the end", [](const std::string& s) { AppendBytes(s, "ZVJ1abcd"); }, 5,
     "in batch 6 cut short, 8 of "},
    {"zeros after the end", [](const std::string& s) { AppendBytes(s, std::string(64, '\0')); }, 5,
     "in 64 bytes of zeros"},
    {"garbage after the end", [](const std::string& s) { AppendBytes(s, "garbage!"); }, 0, ""},
    {"the next entry's number wrong",
     [](const std::string& s) {
       AppendBytes(s, std::string("ZVJ1\x10\0\0\0\x09", 9));  // batch 9 where 6 was next
     },
     0, ""},
};

std::string WriteFiveBatches(const std::string& db) {
  Journal journal(db);
  journal.Start(1);
  for (std::uint64_t i = 1; i <= 4; ++i) journal.Append(Rich(i));
  journal.Append(Big(5));
  return journal.Segments().back();
}

// Only what a write cut short can leave is dropped, and the log is told what and how much; a
// whole entry that fails its checksum was written in full, so it may have been acknowledged.
TEST(JournalRecovery, DropsOnlyATornEndAndSaysWhatItDropped) {
  for (const EndCase& c : kEndCases) {
    TempDir dir;
    const std::string db = dir.Path("zve.db");
    const std::string segment = WriteFiveBatches(db);
    c.damage(segment);
    Journal journal(db);
    std::string note;
    if (c.recovered == 0) {
      try {
        journal.Recover(0, &note);
        ADD_FAILURE() << c.name << ": recovered";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(segment + " is damaged at byte "), std::string::npos)
            << c.name << ": " << e.what();
      }
      continue;
    }
    const auto entries = journal.Recover(0, &note);
    ASSERT_EQ(entries.size(), c.recovered) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].seq, i + 1) << c.name;
      EXPECT_EQ(accounts::EncodeBatch(entries[i].batch),
                accounts::EncodeBatch(i < 4 ? Rich(i + 1) : Big(5)))
          << c.name;
    }
    if (*c.note == 0) {
      EXPECT_EQ(note, "") << c.name;
    } else {
      EXPECT_NE(note.find("journal " + segment + " ends at byte "), std::string::npos) << c.name;
      EXPECT_NE(note.find(c.note), std::string::npos) << c.name << ": " << note;
    }
  }
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Damage that intact entries follow is not the torn end of a crash: those entries were answered.
// The start is refused with the file and the byte named, and the file is kept as it was.
TEST(JournalRecovery, RefusesDamageThatIntactEntriesFollow) {
  struct Case {
    const char* name;
    std::uint64_t at;  // within the third of five entries, whose header is 24 bytes
    char value;
  };
  const Case cases[] = {
      {"a payload byte", 30, '\x7f'},     {"the magic", 0, 'X'},        {"the length", 5, '\x40'},
      {"the sequence number", 8, '\x09'}, {"the checksum", 16, '\x00'},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string db = dir.Path("zve.db");
    {
      Journal journal(db);
      journal.Start(1);
      for (std::uint64_t i = 1; i <= 5; ++i) journal.Append(Rich(i));
    }
    Journal journal(db);
    const std::string segment = journal.Segments().back();
    const std::uint64_t third = 2 * Size(segment) / 5;
    ChangeByte(segment, third + c.at, c.value);
    const std::string damaged = Contents(segment);
    try {
      journal.Recover(0);
      ADD_FAILURE() << c.name << ": recovered";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(segment), std::string::npos) << c.name << ": " << what;
      EXPECT_NE(what.find("byte " + std::to_string(third)), std::string::npos)
          << c.name << ": " << what;
    }
    EXPECT_EQ(Contents(segment), damaged) << c.name;
  }
}

// With segments of one entry each: five closed segments and an empty sixth.
class JournalSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_.Start(1);
    for (std::uint64_t i = 1; i <= 5; ++i) journal_.Append(Rich(i));
    ASSERT_EQ(journal_.Segments().size(), 6u);
  }
  TempDir dir_;
  Journal journal_{dir_.Path("zve.db"), 1};
};

TEST_F(JournalSegments, SkipsWhatTheTablesHoldAndRefusesAGap) {
  const auto entries = journal_.Recover(3);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].seq, 4u);
  std::filesystem::remove(journal_.Segments().front());
  EXPECT_EQ(journal_.Recover(1).size(), 4u);
  EXPECT_THROW(journal_.Recover(0), std::runtime_error);  // batch 1 is gone
}

TEST_F(JournalSegments, DamageBeforeTheLastSegmentIsRefused) {
  std::filesystem::resize_file(journal_.Segments()[1], 3);
  EXPECT_THROW(journal_.Recover(0), std::runtime_error);
}

TEST_F(JournalSegments, ForgetsClosedSegmentsOnceApplied) {
  journal_.Forget(3);
  EXPECT_EQ(journal_.Segments().size(), 3u);
  EXPECT_EQ(journal_.Recover(3).size(), 2u);
  journal_.Forget(5);
  EXPECT_EQ(journal_.Segments().size(), 1u);  // the one being written to
}

// Journal calls for a test: the nth write (counting from 1) fails with an error, or takes
// nothing; syncs are counted and may fail.
struct FaultyCalls {
  int fail_write = 0;
  int write_error = ENOSPC;  // 0: the write returns 0
  int sync_error = 0;
  int writes = 0, syncs = 0;
  accounts::JournalCalls Calls() {
    return {[this](int fd, const void* data, std::size_t size) -> ssize_t {
              if (++writes != fail_write) return ::write(fd, data, size);
              errno = write_error;
              return write_error ? -1 : 0;
            },
            [this](int fd) {
              ++syncs;
              if (!sync_error) return ::fdatasync(fd);
              errno = sync_error;
              return -1;
            }};
  }
};

// Restores the real calls however a test ends.
struct CallsOverride {
  explicit CallsOverride(accounts::JournalCalls calls) {
    accounts::OverrideJournalCallsForTests(std::move(calls));
  }
  ~CallsOverride() { accounts::OverrideJournalCallsForTests({}); }
};

// A failed write or sync ends the journal's appends; a full disk says so by its type. What was
// appended before stays readable.
TEST(JournalWrites, AFailedWriteOrSyncTakesNoMore) {
  struct Case {
    const char* name;
    FaultyCalls faults;
    bool sync;
    bool disk_full;
  };
  const Case cases[] = {
      {"no room", {3, ENOSPC, 0}, false, true},
      {"over quota", {3, EDQUOT, 0}, false, true},
      {"a write that takes nothing", {3, 0, 0}, false, true},
      {"an I/O error", {3, EIO, 0}, false, false},
      {"a failed sync", {0, 0, EIO}, true, false},
  };
  for (Case c : cases) {
    TempDir dir;
    CallsOverride calls(c.faults.Calls());
    Journal journal(dir.Path("zve.db"), Journal::kSegmentBytes, c.sync);
    journal.Start(1);
    std::size_t appended = 0;
    try {
      for (std::uint64_t i = 1; i <= 3; ++i, ++appended) journal.Append(Rich(i));
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const accounts::DiskFull&) {
      EXPECT_TRUE(c.disk_full) << c.name;
    } catch (const std::runtime_error&) {
      EXPECT_FALSE(c.disk_full) << c.name;
    }
    EXPECT_THROW(journal.Append(Rich(9)), std::runtime_error) << c.name;
    EXPECT_EQ(journal.Recover(0).size(), c.sync ? 1u : appended) << c.name;
  }
}

TEST(JournalWrites, SyncedAppendsSyncOncePerBatch) {
  for (const bool sync : {false, true}) {
    TempDir dir;
    FaultyCalls faults;
    CallsOverride calls(faults.Calls());
    Journal journal(dir.Path("zve.db"), Journal::kSegmentBytes, sync);
    journal.Start(1);
    for (std::uint64_t i = 1; i <= 4; ++i) journal.Append(Rich(i));
    EXPECT_EQ(faults.syncs, sync ? 4 : 0) << sync;
  }
}

TEST(JournalLock, OneServerPerDatabase) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    Journal first(db);
    EXPECT_THROW(Journal second(db), std::runtime_error);
  }
  EXPECT_NO_THROW(Journal again(db));
}

// A database with one trader, and the journal segment of three of its fills that a crashed
// server left unapplied; returns the segment's path.
std::string CrashedJournalOfThreeFills(const std::string& db, int& trader) {
  {
    accounts::Store store(db);
    trader = AddTraders(store, 1, kBalance).front();
  }
  Journal crashed(db);
  crashed.Start(1);
  for (int i = 1; i <= 3; ++i) crashed.Append(Fill(trader, kBalance - i, i));
  return crashed.Segments().back();
}

// A store that finds damage applies nothing, removes no segment and refuses to open.
TEST(StoreJournal, DamageStopsTheStartAndKeepsTheJournal) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  int trader = 0;
  const std::string segment = CrashedJournalOfThreeFills(db, trader);
  ChangeByte(segment, Size(segment) / 3 + 30, '\x7f');
  const std::string damaged = Contents(segment);
  {
    accounts::Store store(db);
    EXPECT_THROW(store.OpenJournal(), std::runtime_error);
    EXPECT_EQ(store.LoadExecutions(trader).size(), 0u);
  }
  EXPECT_EQ(Contents(segment), damaged);
}

// The same ends under the server itself, over a journal of three fills a crashed server left:
// three bytes cut off the last is a torn write, dropped and logged; its last byte flipped is a
// whole entry damaged, and `serve` exits with the file and the byte named.
TEST(StoreJournal, TheServerLogsATornEndAndRefusesADamagedOne) {
  struct Case {
    const char* name;
    std::int64_t cut;  // bytes cut off the end; 0: the last byte flipped
  };
  for (const Case& c : {Case{"three bytes cut off", 3}, Case{"the last byte flipped", 0}}) {
    TempDir dir;
    const std::string db = dir.Path("zve.db");
    int trader = 0;
    const std::string segment = CrashedJournalOfThreeFills(db, trader);
    if (c.cut == 0) {
      ChangeByte(segment, Size(segment) - 1, '\x5a');
      const std::string command = std::string("timeout 20 ") + ZVE_SERVER_BINARY + " serve --db " +
                                  db + " --exchange-port 0 --http-port 0 2>&1";
      FILE* p = ::popen(command.c_str(), "r");
      std::string out;
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      EXPECT_NE(::pclose(p), 0) << c.name;
      EXPECT_NE(out.find("journal " + segment + " is damaged at byte "), std::string::npos)
          << c.name << ": " << out;
      continue;
    }
    std::filesystem::resize_file(segment, Size(segment) - c.cut);
    std::vector<std::string> lines;
    {
      TestServer server(db, "always", [&lines](net::ServeOptions& o) {
        o.venue.log = [&lines](const std::string& line) { lines.push_back(line); };
      });
    }
    const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("in batch 3 cut short") != std::string::npos;
    });
    EXPECT_NE(found, lines.end()) << c.name;
    accounts::Store store(db);
    EXPECT_EQ(store.LoadExecutions(trader).size(), 2u) << c.name;
  }
}

// Three batches a crashed server had written but not applied, then two runs that each write
// one more through the journal and stop without a crash: every batch is in the tables once.
TEST(StoreJournal, AppliesWhatACrashLeftExactlyOnce) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  int trader = 0;
  {
    accounts::Store store(db);
    trader = AddTraders(store, 1, kBalance).front();
  }
  {
    Journal crashed(db);
    crashed.Start(1);
    for (int i = 1; i <= 3; ++i) crashed.Append(Fill(trader, kBalance - i, i));
  }
  for (int run = 1; run <= 3; ++run) {
    accounts::Store store(db);
    store.OpenJournal();
    EXPECT_EQ(store.LoadTraders().at(0).cash_cents, kBalance - 2 - run) << run;
    EXPECT_EQ(store.LoadExecutions(trader).size(), static_cast<std::size_t>(2 + run)) << run;
    store.Write(Fill(trader, kBalance - 3 - run, 3 + run));
  }
}

// A disk too full for a journal segment: the start is refused with a message that says so.
// A small filesystem of its own needs root; elsewhere the test is skipped.
TEST(StoreJournal, AStartOnAFullDiskSaysSo) {
  TempDir dir;
  const std::string small = dir.Path("small");
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small filesystem here";
  }
  struct Unmount {
    const std::string& path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{small};
  try {
    accounts::Store store(small + "/zve.db");
    store.OpenJournal();
    ADD_FAILURE() << "started";
  } catch (const accounts::DiskFull& e) {
    EXPECT_NE(std::string(e.what()).find("is full"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zve::testing
