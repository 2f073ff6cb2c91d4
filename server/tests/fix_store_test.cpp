// The FIX message store: its files on their own (numbers and messages across reopening, the
// bounded window, the new session day, damage found and cut writes dropped), and the gateway
// over real sockets with it (a flood of status requests, a resend beyond the window, a disk
// that refuses writes, a damaged store at start, the files' permissions).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "server/fix/session_store.h"
#include "server/net/server.h"
#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

constexpr char kSoh = '\x01';
const std::string kName = "FIX.4.4-ZVE-trader01";

std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// A FIX message's bytes as the session layer would store them, of the type and number.
std::string Wire(const std::string& type, int seq, const std::string& text = "a report") {
  return std::string("8=FIX.4.4") + kSoh + "9=40" + kSoh + "35=" + type + kSoh +
         "34=" + std::to_string(seq) + kSoh + "58=" + text + kSoh + "10=000" + kSoh;
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class FixStoreFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0); }
  std::unique_ptr<fix::SessionStore> Open(std::size_t window = 1000) {
    fix::StoreSettings settings;
    settings.window = window;
    settings.reserve_bytes = 0;
    return std::make_unique<fix::SessionStore>(
        folder, kName, settings, [this](const std::string& line) { log += line + "\n"; }, Now());
  }
  std::string Segment(int n) const { return fix::SegmentPath(folder, kName, n); }
  // One turn of a session: it sent reports numbered from seq and received one message.
  static void Turn(fix::SessionStore& store, int seq, int reports = 1) {
    for (int i = 0; i < reports; ++i) store.Set(seq + i, Wire("8", seq + i));
    store.SetNextSender(seq + reports);
    store.SetNextTarget(store.next_target() + 1);
    store.Flush();
  }
  // The bytes of a message record, and of a batch's last one, which carries the numbers.
  static std::uint64_t MessageBytes(int seq) { return 16 + Wire("8", seq).size(); }
  static std::uint64_t LastBytes(int seq) { return MessageBytes(seq) + 8; }
  static std::vector<int> Kept(const fix::SessionStore& store) {
    std::vector<std::string> messages;
    store.Get(1, 1'000'000, messages);
    std::vector<int> seqs;
    for (const std::string& m : messages) {
      seqs.push_back(std::stoi(FixMessage::Parse(m).Get(tag::kMsgSeqNum)));
    }
    return seqs;
  }

  TempDir dir;
  std::string folder = dir.Path("store");
  std::string log;
};

// News is of the moment, like market data: a resend fills its gap instead of repeating it.
TEST_F(FixStoreFilesTest, NewsIsNotKeptForResends) {
  {
    auto store = Open();
    store->Set(1, Wire("B", 1));
    store->Set(2, Wire("8", 2));
    store->Set(3, Wire("B", 3));
    store->SetNextSender(4);
    ASSERT_TRUE(store->Flush());
  }
  auto store = Open();
  EXPECT_EQ(store->next_sender(), 4);
  EXPECT_EQ(Kept(*store), (std::vector<int>{2}));
}

TEST_F(FixStoreFilesTest, KeepsNumbersAndResendableMessagesAcrossReopening) {
  {
    auto store = Open();
    store->Set(1, Wire("A", 1));
    store->Set(2, Wire("8", 2));
    store->Set(3, Wire("0", 3));
    store->Set(4, Wire("W", 4));
    store->Set(5, Wire("9", 5));
    store->SetNextSender(6);
    store->SetNextTarget(4);
    EXPECT_EQ(SizeOf(Segment(0)), 0u) << "written before the turn ended";
    ASSERT_TRUE(store->Flush());
    EXPECT_GT(SizeOf(Segment(0)), 0u);
  }
  auto store = Open();
  EXPECT_EQ(store->next_sender(), 6);
  EXPECT_EQ(store->next_target(), 4);
  EXPECT_NEAR(static_cast<double>(store->created_s()), static_cast<double>(Now()), 5);
  // Session-level messages and market data are gap-filled on a resend, so they are not kept.
  EXPECT_EQ(Kept(*store), (std::vector<int>{2, 5}));
  std::vector<std::string> one;
  store->Get(5, 5, one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], Wire("9", 5));
  EXPECT_EQ(log, "");
}

TEST_F(FixStoreFilesTest, KeepsABoundedWindowOfTheLatestMessages) {
  std::uint64_t largest = 0;
  {
    auto store = Open(10);
    for (int seq = 1; seq <= 1000; ++seq) {
      Turn(*store, seq);
      largest = std::max(largest, SizeOf(Segment(0)) + SizeOf(Segment(1)));
    }
    EXPECT_GE(store->kept(), 10u);
    EXPECT_LE(store->kept(), 20u);
  }
  // Twenty messages with their batches' numbers and the two segments' starts, whatever the
  // session sent before them.
  EXPECT_LE(largest, 20 * LastBytes(1000) + 2 * 40);
  auto store = Open(10);
  const std::vector<int> kept = Kept(*store);
  ASSERT_GE(kept.size(), 10u);
  EXPECT_LE(kept.size(), 20u);
  EXPECT_EQ(kept.back(), 1000);
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1);
  EXPECT_EQ(store->next_sender(), 1001);
}

// A session kept by QuickFIX's own file store before goes on with its numbers and creation
// time; numbers that are no numbers stop the opening.
TEST_F(FixStoreFilesTest, TakesTheNumbersOfQuickFixsEarlierStore) {
  const std::string base = folder + "/" + kName;
  WriteBytes(base + ".seqnums", "0000000041 : 0000000037");
  WriteBytes(base + ".session", "20261225-00:00:05");
  {
    auto store = Open();
    EXPECT_EQ(store->next_sender(), 41);
    EXPECT_EQ(store->next_target(), 37);
    EXPECT_EQ(store->created_s(), 1'798'156'805);  // 2026-12-25 00:00:05 UTC
    EXPECT_NE(log.find("took the sequence numbers 41 and 37"), std::string::npos) << log;
  }
  EXPECT_EQ(Open()->next_sender(), 41) << "the numbers were not kept in the new store";

  for (int i = 0; i < 2; ++i) ::unlink(Segment(i).c_str());
  WriteBytes(base + ".seqnums", "00000#0041 : 00000000xx");
  try {
    Open();
    ADD_FAILURE() << "opened with garbage numbers";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(base + ".seqnums is damaged"), std::string::npos)
        << e.what();
  }
}

// A turn that only received (a flood of requests refused, say) rewrites the numbers it wrote
// last instead of adding to the file.
TEST_F(FixStoreFilesTest, NumbersAloneAreRewrittenInPlace) {
  std::uint64_t size = 0;
  {
    auto store = Open();
    Turn(*store, 1);
    store->SetNextTarget(store->next_target() + 1);
    store->Flush();
    size = SizeOf(Segment(0));
    for (int i = 0; i < 1000; ++i) {
      store->SetNextTarget(store->next_target() + 1);
      store->Flush();
    }
    EXPECT_EQ(SizeOf(Segment(0)), size);
  }
  {
    auto store = Open();
    EXPECT_EQ(store->next_target(), 1003);
    Turn(*store, 2);  // a batch after numbers alone
  }
  auto store = Open();
  EXPECT_EQ(store->next_target(), 1004);
  EXPECT_EQ(store->next_sender(), 3);
  EXPECT_EQ(Kept(*store), (std::vector<int>{1, 2}));
  EXPECT_EQ(log, "");
}

TEST_F(FixStoreFilesTest, ResetStartsANewSessionDay) {
  {
    auto store = Open();
    for (int seq = 1; seq <= 5; ++seq) Turn(*store, seq);
    store->Reset(Now() + 86'400);
    store->Flush();
  }
  EXPECT_EQ(SizeOf(Segment(0)) + SizeOf(Segment(1)), 40u) << "one start record";
  auto store = Open();
  EXPECT_EQ(store->next_sender(), 1);
  EXPECT_EQ(store->next_target(), 1);
  EXPECT_EQ(store->created_s(), Now() + 86'400);
  EXPECT_TRUE(Kept(*store).empty());
}

// Three turns, reports 1, 2, and 3 with 4; then the files are damaged. A write cut short
// is dropped and logged; damage to what was written whole stops the opening, naming the file
// and the byte.
TEST_F(FixStoreFilesTest, DamageStopsTheOpeningAndACutWriteIsDroppedAndLogged) {
  struct Sizes {
    std::uint64_t after[4];  // segment 0's size after each turn; [0] unused
  };
  struct Case {
    const char* name;
    std::size_t window;
    std::function<void(const std::string& segment0, const std::string& segment1, const Sizes&)>
        damage;
    int segment;      // the file the error names, or -1 when the store opens
    std::int64_t at;  // the byte it names; or, when it opens, the last turn kept
  };
  const auto cut = [](const std::string& path, std::uint64_t size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  };
  const auto flip = [](const std::string& path, std::uint64_t at) {
    std::string bytes = ReadBytes(path);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    WriteBytes(path, bytes);
  };
  const std::vector<Case> cases = {
      {"both files emptied", 1000,
       [&](const std::string& s0, const std::string& s1, const Sizes&) {
         cut(s0, 0);
         cut(s1, 0);
       },
       -1, 0},
      {"a write cut inside the last batch", 1000,
       [&](const std::string& s0, const std::string&, const Sizes& z) { cut(s0, z.after[3] - 10); },
       -1, 2},
      {"a write cut after the last batch's first message", 1000,
       [&](const std::string& s0, const std::string&, const Sizes& z) {
         cut(s0, z.after[2] + MessageBytes(3));
       },
       -1, 2},
      {"zeros after the last batch", 1000,
       [&](const std::string& s0, const std::string&, const Sizes&) {
         WriteBytes(s0, ReadBytes(s0) + std::string(4096, '\0'));
       },
       -1, 4},
      {"a flipped byte in an acknowledged message", 1000,
       [&](const std::string& s0, const std::string&, const Sizes& z) {
         flip(s0, z.after[1] + 40);
       },
       0, -2},
      {"a flipped byte in the last batch's numbers", 1000,
       [&](const std::string& s0, const std::string&, const Sizes& z) {
         flip(s0, z.after[3] - LastBytes(4) + 18);
       },
       0, -3},
      {"a flipped byte in the segment's first record", 1000,
       [&](const std::string& s0, const std::string&, const Sizes&) { flip(s0, 30); }, 0, 0},
      {"garbage instead of the file", 1000,
       [&](const std::string& s0, const std::string&, const Sizes&) {
         WriteBytes(s0, std::string(300, 'x'));
       },
       0, 0},
      {"the older segment cut short", 1,
       [&](const std::string& s0, const std::string&, const Sizes&) { cut(s0, SizeOf(s0) - 10); },
       0, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 2; ++i) ::unlink(Segment(i).c_str());
    log.clear();
    Sizes sizes{};
    {
      auto store = Open(c.window);
      for (int turn = 1; turn <= 3; ++turn) {
        Turn(*store, turn, turn == 3 ? 2 : 1);
        sizes.after[turn] = SizeOf(Segment(0));
      }
    }
    c.damage(Segment(0), Segment(1), sizes);
    if (c.segment < 0 && c.at == 0) {
      auto store = Open(c.window);
      EXPECT_EQ(store->next_sender(), 1);
      EXPECT_NE(log.find("are empty: the session starts at 1"), std::string::npos) << log;
      continue;
    }
    if (c.segment < 0) {
      auto store = Open(c.window);
      EXPECT_EQ(Kept(*store).back(), c.at);
      EXPECT_EQ(store->next_sender(), c.at + 1);
      EXPECT_NE(log.find("FIX store " + Segment(0) + ": dropped "), std::string::npos) << log;
      EXPECT_NE(log.find("never acknowledged"), std::string::npos) << log;
      continue;
    }
    // Where the damaged record starts: the file's start, or the start of a turn's batch.
    std::uint64_t at = 0;
    if (c.at == -2) at = sizes.after[1];
    if (c.at == -3) at = sizes.after[3] - LastBytes(4);
    try {
      Open(c.window);
      ADD_FAILURE() << "opened a damaged store";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("FIX store " + Segment(c.segment) + " is damaged at byte"),
                std::string::npos)
          << what;
      if (c.at != -4) {
        EXPECT_NE(what.find("at byte " + std::to_string(at) + " "), std::string::npos) << what;
      }
    }
  }
}

// The in-process server with its FIX port, its log kept by the test.
class FixStoreServerTest : public TwoTradersTest {
 protected:
  void TearDown() override { server.reset(); }
  void StartFix(const std::function<void(net::EdgeLimits&)>& limits = {}) {
    Start(FixWithLog(kept, limits));
  }
  std::uint16_t port() const { return server->fix_port(); }
  std::string Folder() const { return net::FixStoreFolder(dir.Path("zve.db")); }
  std::string Segment(int n) const { return fix::SegmentPath(Folder(), kName, n); }
  bool LogShows(const std::string& text) { return kept.Shows(text); }
  std::unique_ptr<RawFix> LoggedOnFix() {
    auto peer = std::make_unique<RawFix>(port());
    peer->Logon("trader01", "pass01");
    EXPECT_TRUE(peer->Sees(std::string(1, kSoh) + "35=A" + kSoh));
    return peer;
  }

  KeptLog kept;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// A session that floods the gateway with status requests gets answers at the configured rate
// and a BusinessMessageReject for the rest, which the store does not keep.
TEST_F(FixStoreServerTest, AFloodOfStatusRequestsIsRefusedPastTheRate) {
  constexpr int kRate = 20, kFlood = 3000;
  StartFix([](net::EdgeLimits& l) { l.fix_requests_per_second = kRate; });
  auto peer = LoggedOnFix();
  const auto started = std::chrono::steady_clock::now();
  std::string flood;
  for (int i = 0; i < kFlood; ++i) {
    flood += RawFix::Message("H", "trader01", 2 + i,
                             {{tag::kClOrdId, "s" + std::to_string(i)}, {tag::kSymbol, "ZVC"}});
  }
  peer->Write(flood);
  peer->Send("V", "trader01", 2 + kFlood, MarketData("md-late", "0", {"ZVC"}));
  peer->Send("1", "trader01", 3 + kFlood, {{112, "flood-end"}});
  ASSERT_TRUE(peer->Sees("112=flood-end"));
  // The Heartbeat and the refusals are the gateway's own answers, the status reports the
  // venue's, which may come after them; an order's report comes after every one of those.
  peer->Send("D", "trader01", 4 + kFlood, Limit("after-flood", "1", 100, "ZVC", "10.00"));
  ASSERT_TRUE(peer->Sees("11=after-flood"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string& got = peer->received();
  const std::size_t answered = Count(got, std::string(1, kSoh) + "150=I" + kSoh);
  const std::size_t refused = Count(got, std::string(1, kSoh) + "35=j" + kSoh);
  EXPECT_LE(answered, static_cast<std::size_t>(kRate + kRate * seconds + 1));
  EXPECT_GE(answered, static_cast<std::size_t>(kRate));
  EXPECT_EQ(answered + refused, static_cast<std::size_t>(kFlood + 1));
  EXPECT_NE(got.find("58=Too many status and market-data requests: at most 20 a second."),
            std::string::npos);
  EXPECT_NE(got.find(std::string(1, kSoh) + "372=V" + kSoh), std::string::npos)
      << "the market-data request past the rate was not refused";
  // The answers are kept for resends; the refusals are not.
  EXPECT_LT(SizeOf(Segment(0)) + SizeOf(Segment(1)), (answered + 40) * 400);
}

// A ResendRequest from the session's start, past the window, is answered with a gap fill up to
// the oldest kept message, the kept ones resent, and no gap left.
TEST_F(FixStoreServerTest, AResendBeyondTheWindowIsGapFilled) {
  constexpr std::size_t kWindow = 4;
  StartFix([](net::EdgeLimits& l) { l.fix_store_window = kWindow; });
  auto peer = LoggedOnFix();
  // One at a time, so that each report is a turn of its own, as on a session that is not
  // flooding: a turn's batch is written whole into one segment.
  for (int i = 0; i < 12; ++i) {
    peer->Send("D", "trader01", 2 + i, Limit("w" + std::to_string(i), "1", 100, "ZVC", "10.00"));
    for (FixMessage m; m.Get(tag::kExecType) != "0";) {
      m = peer->Next();
      ASSERT_FALSE(m.empty()) << "an order was not answered";
    }
  }
  peer->Send("2", "trader01", 14, {{7, "1"}, {16, "0"}});
  peer->Send("1", "trader01", 15, {{112, "after-resend"}});
  int expected = 1;
  std::size_t resent = 0;
  for (;;) {
    const FixMessage m = peer->Next();
    ASSERT_FALSE(m.empty()) << "no heartbeat after the resend";
    const int seq = std::stoi(m.Get(tag::kMsgSeqNum));
    if (m.type == "0") {
      EXPECT_EQ(seq, expected) << "a gap is left before the heartbeat";
      break;
    }
    ASSERT_EQ(m.Get(tag::kPossDupFlag), "Y") << m.Text();
    EXPECT_EQ(seq, expected) << m.Text();
    if (m.type == "4") {
      EXPECT_EQ(m.Get(tag::kGapFillFlag), "Y") << m.Text();
      expected = std::stoi(m.Get(36));
    } else {
      ++resent;
      ++expected;
    }
  }
  EXPECT_GE(resent, kWindow);
  EXPECT_LE(resent, 2 * kWindow);
}

// Writes the store refuses (a full disk; the room left to the journal) are logged, and the
// session and the exchange go on: an order is taken and fills.
TEST_F(FixStoreServerTest, AStoreThatCannotWriteLeavesTradingGoingOn) {
  struct Case {
    const char* name;
    bool full_disk;
    const char* logged;
  };
  for (const Case& c : {Case{"a full disk", true, "No space left on device"},
                        Case{"the room left to the journal", false, "it leaves to the journal"}}) {
    SCOPED_TRACE(c.name);
    ::mkdir(Folder().c_str(), 0700);
    for (int i = 0; i < 2; ++i) {
      ::unlink(Segment(i).c_str());
      if (c.full_disk) {
        ASSERT_EQ(::symlink("/dev/full", Segment(i).c_str()), 0);
      }
    }
    StartFix([&c](net::EdgeLimits& l) {
      if (!c.full_disk) l.fix_store_reserve = std::uint64_t{1} << 62;
    });
    auto peer = LoggedOnFix();
    peer->Send("D", "trader01", 2, Limit("full-1", "2", 100, "ZVN", "18.85"));
    ASSERT_TRUE(peer->Sees("150=0"));
    auto desktop = LoggedOn(2);
    desktop->Send(OrderRecord(OrderLine("Buy", 100, "ZVN", "Market", "", numbers[1])));
    EXPECT_TRUE(peer->Sees("150=F")) << "the order did not fill";
    EXPECT_TRUE(LogShows(c.logged));
    EXPECT_TRUE(LogShows("the session goes on"));
    peer.reset();
    desktop.reset();
    server.reset();
    kept.Clear();
  }
}

// The store's folder and files are the owner's alone; a cut write at the end is dropped with a
// log line, and a flipped byte in an acknowledged report stops the start, naming the file.
TEST_F(FixStoreServerTest, DamagedStoreStopsTheStartAndFilesAreTheOwnersAlone) {
  StartFix();
  {
    auto peer = LoggedOnFix();
    peer->Send("D", "trader01", 2, Limit("keep-1", "1", 100, "ZVC", "10.00"));
    ASSERT_TRUE(peer->Sees("150=0"));
  }
  server.reset();
  struct stat st {};
  ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& file : {Segment(0), Segment(1), Folder() + "/zve-fix44.xml"}) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }

  const std::string whole = ReadBytes(Segment(0));
  WriteBytes(Segment(0), whole + whole.substr(0, 30));  // a record's start, cut short
  StartFix();
  EXPECT_TRUE(LogShows("FIX store " + Segment(0) + ": dropped 30 bytes"));
  server.reset();

  std::string bytes = ReadBytes(Segment(0));
  const std::size_t report = bytes.find(std::string(1, kSoh) + "11=keep-1");
  ASSERT_NE(report, std::string::npos);
  bytes[report + 5] = 'X';
  WriteBytes(Segment(0), bytes);
  try {
    StartFix();
    ADD_FAILURE() << "started on a damaged store";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("FIX store " + Segment(0) + " is damaged at byte"),
              std::string::npos)
        << e.what();
  }
}

// A store made on an earlier day is reset when its session is made: both sides start at 1.
TEST_F(FixStoreServerTest, TheSessionDayEndsTheStore) {
  ::mkdir(Folder().c_str(), 0700);
  {
    fix::StoreSettings settings;
    fix::SessionStore old(
        Folder(), kName, settings, [](const std::string&) {}, Now() - 2 * 86'400);
    old.Set(1, Wire("8", 1));
    old.SetNextSender(41);
    old.SetNextTarget(41);
    old.Flush();
  }
  StartFix();
  auto peer = LoggedOnFix();
  const FixMessage logon = peer->Next();
  EXPECT_EQ(logon.type, "A");
  EXPECT_EQ(logon.Get(tag::kMsgSeqNum), "1") << logon.Text();
  peer->Send("1", "trader01", 2, {{112, "day"}});
  ASSERT_TRUE(peer->Sees("112=day"));
  EXPECT_EQ(peer->received().find(std::string(1, kSoh) + "35=2" + kSoh), std::string::npos)
      << "the server asked for the old day's messages";
}

}  // namespace
}  // namespace zve::testing
