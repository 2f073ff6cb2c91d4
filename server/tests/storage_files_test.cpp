// The database's files against other users of the machine: everything a server or a command
// makes is its user's alone, files an earlier server left with looser modes are closed, and a
// database in a folder others may write to is refused before any file is made.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/accounts/journal.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 01000;  // missing: matches no mode
  return st.st_mode & 07777;
}

// A command of the zve-server program with its input, its output and exit status, bounded in
// time (a server that does start is stopped by the timeout, with a status that is not 0).
std::string RunProgram(const std::string& arguments, int& status, const std::string& input = "") {
  const std::string command = "printf '%s\\n' '" + input + "' | timeout 20 " + ZVE_SERVER_BINARY +
                              " " + arguments + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  status = ::pclose(p);
  return out;
}

// The usual umask of a shell, which leaves new files readable by everyone.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::umask(022); }
  void TearDown() override { ::umask(old_); }
  mode_t old_ = 0;
};

// add-trader makes the database; the server adds SQLite's log and shared memory, the journal and
// its lock, and the control socket. While it runs, after an acknowledged order, each is 0600.
TEST_F(PrivateFiles, EveryFileOfAServerIsItsUsersAlone) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  int status = 0;
  ASSERT_EQ(RunProgram("add-trader seller01 --db " + db, status, "pass01"), "1\n");
  const std::uint16_t port = FreePort();
  ServerProcess server(db, port);
  WireClient seller(port);
  seller.LogOn("seller01", "pass01");
  ASSERT_EQ(seller.Next().substr(0, 2), "01");
  const std::string sell = "Sell 200    ZVN Limit   18.85 GTC         1";
  seller.Send(OrderRecord(sell));
  ASSERT_EQ(seller.Next(), OrderRecord(sell));
  for (const std::string suffix :
       {"", "-wal", "-shm", "-redo.lock", "-redo-00000001", "-control"}) {
    EXPECT_EQ(ModeOf(db + suffix), 0600u) << "zve.db" << suffix;
  }
}

// A database and log that an earlier server made readable by everyone are closed on opening.
TEST_F(PrivateFiles, LooserFilesLeftByAnEarlierServerAreClosed) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  { accounts::Store store(db); }
  std::ofstream(db + "-wal").close();
  for (const std::string path : {db, db + "-wal"}) ::chmod(path.c_str(), 0644);
  accounts::Store store(db);
  EXPECT_EQ(ModeOf(db), 0600u);
  EXPECT_EQ(ModeOf(db + "-wal"), 0600u);
}

// A folder others may write to lets them put files of their own in the server's place: every
// command that opens the database refuses it, before it makes any file there. A sticky folder
// (as /tmp) keeps each user to their own files and is taken, as for the control socket.
TEST_F(PrivateFiles, AFolderOthersMayWriteToIsRefused) {
  struct Case {
    unsigned mode;
    bool refused;
  };
  for (const Case c : {Case{0777, true}, Case{0770, true}, Case{01777, false}, Case{0700, false},
                       Case{0755, false}}) {
    TempDir dir;
    const std::string folder = dir.Path("db");
    std::filesystem::create_directory(folder);
    const std::string db = folder + "/zve.db";
    { accounts::Store store(db); }
    ::chmod(folder.c_str(), c.mode);
    const auto row = [&c] { return "mode " + std::to_string(c.mode); };
    if (!c.refused) {
      EXPECT_NO_THROW(accounts::Store store(db)) << row();
      continue;
    }
    EXPECT_THROW(accounts::Store store(db), std::runtime_error) << row();
    int status = 0;
    for (const std::string command :
         {"serve --exchange-port 0 --http-port 0", "add-trader seller01", "report", "traders"}) {
      const std::string out = RunProgram(command + " --db " + db, status, "pass01");
      EXPECT_NE(status, 0) << row() << ", " << command;
      EXPECT_NE(out.find("the folder " + folder + " of the database"), std::string::npos)
          << row() << ", " << command << ": " << out;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files += !entry.is_directory();
    EXPECT_EQ(files, 1u) << row() << ": only the database itself";
  }
}

// A database file of another user (who could read it whatever its mode) is refused. Only root
// can give a file away; elsewhere the test is skipped.
TEST_F(PrivateFiles, ADatabaseOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  { accounts::Store store(db); }
  ASSERT_EQ(::chown(db.c_str(), 65534, 65534), 0);
  EXPECT_THROW(accounts::Store store(db), std::runtime_error);
}

}  // namespace
}  // namespace zve::testing
