// The POSIX files, clocks and processes behind the seam: Windows-style paths that find folders
// whatever their case, appending journals, the real clocks, and commands started without waiting.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/os.h"
#include "platform/platform.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/working_directory.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using zv::testing::FileText;

// Runs the POSIX calls against the real system and checks each outcome by a second route, such as
// FileText, std::filesystem, std::time or waitpid. Tests that create relative names use fixtures
// derived from PrivateWorkingDirectory. Several reuse names such as Trades and News and expect
// them to be free, so they need an empty directory to start in. Injected faults are shared by the
// program, so the test that arms them clears them before and after.
class PosixFiles : public zv::testing::PrivateWorkingDirectory {};

TEST_F(PosixFiles, BackslashPathsFindFoldersWhateverTheirCase) {
  fs::create_directory("Trades");
  fs::create_directories("News/Old");
  EXPECT_TRUE(FolderExists("trades"));
  EXPECT_TRUE(FolderExists("TRADES"));
  EXPECT_TRUE(FolderExists("news\\old"));
  EXPECT_FALSE(FolderExists("nonexistent"));

  // The lookup maps "trades" to the existing Trades, and the new file lands there under the name
  // as given.
  ASSERT_TRUE(AppendToFile("trades\\ex7-261222.txt", "line\r\n"));
  ASSERT_TRUE(AppendToFile("news\\OLD\\news-261222.txt", "n\r\n"));
  ASSERT_TRUE(AppendToFile("News/Old/news-261222.txt", "m\r\n")) << "forward slashes work too";
  EXPECT_EQ(FileText("Trades/ex7-261222.txt"), "line\r\n");
  EXPECT_EQ(FileText("News/Old/news-261222.txt"), "n\r\nm\r\n");
  EXPECT_FALSE(fs::exists("trades")) << "no second folder in lower case";
  EXPECT_TRUE(PathExists("TRADES\\ex7-261222.txt"));
}

TEST_F(PosixFiles, AnExactNameIsPreferredOverAnotherCase) {
  // This needs a case-sensitive file system, where the two names are two folders; elsewhere both
  // appends would reach one file.
  fs::create_directory("news");
  fs::create_directory("News");
  ASSERT_TRUE(AppendToFile("News\\a.txt", "upper"));
  ASSERT_TRUE(AppendToFile("news\\a.txt", "lower"));
  EXPECT_EQ(FileText("News/a.txt"), "upper");
  EXPECT_EQ(FileText("news/a.txt"), "lower");
}

TEST_F(PosixFiles, AppendCreatesThenAppendsEveryByte) {
  // The explicit length keeps the embedded zero: a, 0, b, CR, LF and 0xFF make six bytes, where a
  // plain literal would stop after the a.
  const std::string binary("a\0b\r\n\xff", 6);
  ASSERT_TRUE(AppendToFile("j.txt", binary));
  ASSERT_TRUE(AppendToFile("j.txt", "second\r\n"));
  // An empty append still succeeds and adds nothing.
  ASSERT_TRUE(AppendToFile("j.txt", ""));
  EXPECT_EQ(FileText("j.txt"), binary + "second\r\n");
  // Only the owner's write bit is compared, so the umask's effect on group and others does not
  // matter.
  EXPECT_EQ(fs::status("j.txt").permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

TEST_F(PosixFiles, AppendFailsWhereNoFileCanBeMade) {
  ASSERT_TRUE(AppendToFile("plain.txt", "x"));
  EXPECT_FALSE(AppendToFile("plain.txt\\under.txt", "x")) << "a file is no folder";
  // Appending creates a missing file but not a missing folder.
  EXPECT_FALSE(AppendToFile("missing\\a.txt", "x"));
  fs::create_directory("folder");
  EXPECT_FALSE(AppendToFile("folder", "x")) << "a folder is no file";
  EXPECT_EQ(FileText("plain.txt"), "x");
}

TEST_F(PosixFiles, AppendFailsInAReadOnlyFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory("Locked");
  // Read and search permission still let "locked" be matched to Locked; only making a file in it
  // is denied.
  fs::permissions("Locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(AppendToFile("locked\\a.txt", "x"));
  fs::permissions("Locked", fs::perms::owner_all);
}

TEST_F(PosixFiles, CreateFolderLeavesAFileOfThatNameAlone) {
  ASSERT_TRUE(AppendToFile("News", "not a folder"));
  EXPECT_FALSE(CreateFolder("News"));
  // A case-sensitive mkdir would gladly make "news" beside News, so the refusal has to come from a
  // lookup that ignores case.
  EXPECT_FALSE(CreateFolder("news")) << "the file's name in another case is taken too";
  EXPECT_FALSE(FolderExists("News"));
  EXPECT_TRUE(PathExists("News"));
  EXPECT_EQ(FileText("News"), "not a folder");

  EXPECT_TRUE(CreateFolder("Trades"));
  EXPECT_TRUE(FolderExists("Trades"));
  EXPECT_FALSE(CreateFolder("trades")) << "exists already, whatever the case";
  EXPECT_FALSE(fs::exists("trades"));
}

TEST_F(PosixFiles, InjectedFailuresNeverReachTheSystem) {
  testing::ClearFaults();
  testing::FailCall(testing::Call::kCreateFolder);
  // Only the second append is armed: "1" is written, "2" is refused, "3" is written, which leaves
  // "13".
  testing::FailCall(testing::Call::kAppendToFile, 2);
  EXPECT_FALSE(CreateFolder("Trades"));
  EXPECT_FALSE(fs::exists("Trades"));
  EXPECT_TRUE(AppendToFile("a.txt", "1"));
  EXPECT_FALSE(AppendToFile("a.txt", "2"));
  EXPECT_TRUE(AppendToFile("a.txt", "3"));
  EXPECT_EQ(FileText("a.txt"), "13");
  // The refused call is counted too.
  EXPECT_EQ(testing::CallCount(testing::Call::kAppendToFile), 3);
  testing::ClearFaults();
}

TEST(PosixClock, TickCountAndUtcTimeFollowTheSystem) {
  const std::uint32_t first = TickCount();
  const std::uint32_t second = TickCount();
  // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ticks.
  EXPECT_LT(static_cast<std::uint32_t>(second - first), 1000u) << "counts on, modulo the wrap";

  const std::time_t before = std::time(nullptr);
  const UtcTime t = CurrentUtcTime();
  const std::time_t after = std::time(nullptr);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // timegm takes the fields as UTC; mktime would shift them by the local zone.
  const std::time_t read = ::timegm(&tm);
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LT(t.millisecond, 1000);
}

TEST(PosixClock, PicturesRenderFieldsAndCopyTheRest) {
  struct Case {
    UtcTime time;
    const char* picture;
    const char* expected;
  };
  // Only doubled letters are fields: "HHH" at eight o'clock gives 08 and a copied H, and "H:m" is
  // copied whole. Year 2100 shows as 00, and 999 milliseconds do not round the seconds up.
  const Case cases[] = {
      {{2026, 12, 22, 0, 5, 9, 999}, "HH:mm:ss", "00:05:09"},
      {{2026, 12, 22, 23, 59, 59, 0}, "HH:mm:ss", "23:59:59"},
      {{2005, 1, 2, 0, 0, 0, 0}, "yy-MM-dd", "05-01-02"},
      {{2100, 10, 31, 0, 0, 0, 0}, "-yyMMdd", "-001031"},
      {{2026, 7, 4, 8, 0, 0, 0}, "H:m", "H:m"},
      {{2026, 7, 4, 8, 0, 0, 0}, "HHH", "08H"},
      {{2026, 7, 4, 8, 0, 0, 0}, " UTC", " UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatUtc(c.time, c.picture), c.expected) << c.picture << " -> " << c.expected;
  }
}

class PosixProcess : public zv::testing::PrivateWorkingDirectory {};

TEST_F(PosixProcess, StartedCommandRunsAndLeavesNoChildBehind) {
  ASSERT_EQ(::mkfifo("signal", 0600), 0);
  // The shell blocks opening the FIFO until a reader comes, so a StartProcess that waited for the
  // command would hang here.
  os::StartProcess("echo started > signal");
  errno = 0;
  // With WNOHANG a running child would give 0 and a finished one its process id; -1 with ECHILD
  // means there is none.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child, running or zombie";
  EXPECT_EQ(errno, ECHILD);
  // Opening the pipe for reading waits on the command's end of it, not on a clock.
  EXPECT_EQ(FileText("signal"), "started\n");
}

TEST(PosixProcessEnd, EndsWithTheCodeAndFlushesOutput) {
  // The block runs in a child process, so EndProcess ends that child and not the test program.
  EXPECT_EXIT(
      {
        // Fully buffered, the text reaches the pipe only if the end flushes it.
        std::setvbuf(stderr, nullptr, _IOFBF, 256);
        std::fputs("buffered", stderr);
        os::EndProcess(7);
      },
      ::testing::ExitedWithCode(7), "buffered");
}

}  // namespace
}  // namespace zv::platform
