// Files under the data roots that a careless scan would hang or crash on:
// every case ends in the designed message or a skipped line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/claude_lines.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// One good transcript with one event lies beside whatever a test adds. A count of exactly that
// file and event shows that the rest was passed over without stopping the scan.
class HostileFiles : public ::testing::Test {
 protected:
  std::string dir() { return m_home / ".claude/projects/p"; }
  void SetUp() override {
    writeText(dir() + "/good.jsonl",
              ClaudeLine{.timestamp = base::formatUTC(base::Instant{base::now().seconds - 60, 0, 0})}.text());
  }
  TempHome m_home;
};

// All but the "loop" link have names ending in .jsonl, so the name alone would let them in and the
// kind of file has to decide.
TEST_F(HostileFiles, SpecialFilesAreNeverRead) {
  // Opening a FIFO for reading blocks until something opens it for writing, which nothing here
  // does.
  ASSERT_EQ(::mkfifo((dir() + "/fifo.jsonl").c_str(), 0644), 0);
  // Reading this device yields zero bytes without end, and so never a line end.
  ASSERT_EQ(::symlink("/dev/zero", (dir() + "/device.jsonl").c_str()), 0);
  // The link points to the folder that holds it, so following it would lead down the same tree
  // again and again.
  ASSERT_EQ(::symlink(dir().c_str(), (dir() + "/loop").c_str()), 0);
  std::filesystem::create_directories(m_home / "elsewhere");
  ASSERT_EQ(::symlink((m_home / "elsewhere").c_str(), (dir() + "/dir.jsonl").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir() + "/socket.jsonl";
  // The path has to fit sun_path, which is 108 bytes on Linux. Copying one byte less than its size
  // into the zeroed struct leaves a zero at the end.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  // Binding is what makes the socket file. It stays on disk after the close below, so doctor meets
  // it too.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto result = runTallyglow({"collect", "--provider", "claude"});
  ::close(sock);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "claude: scanned=1 skipped=0 events=1\n");
  // doctor counts the files as collect reads them.
  EXPECT_THAT(runTallyglow({"doctor"}).out, HasSubstr("ok    claude events: 1 file found, 1 event stored: 1 from files found"));
}

TEST_F(HostileFiles, HostileContentIsSkippedOrNamed) {
  const std::string base = ClaudeLine{.messageID = "other", .timestamp = "2025-01-02T03:04:05Z"}.text();
  // None of the brackets is closed, so a parser that recursed on each would go 100000 levels deep.
  std::string nested(100000, '[');
  writeText(dir() + "/content.jsonl",
            std::string("{\"type\":\"assistant\",\"bad\":\"\xff\xfe\"}\n") +  // invalid UTF-8
                R"({"type":"assistant","message":{"usage":{"input_tokens":99999999999999999999999}}})" "\n" +
                R"({"type":"assistant","message":{"usage":{"input_tokens":1e400}}})" "\n" + nested + "\n" + base);
  auto content = runTallyglow({"collect", "--provider", "claude"});
  EXPECT_EQ(content.exitCode, 0) << content.err;
  // Both files are scanned and each gives one event. The good line comes last in the new file,
  // which shows that reading goes on after the four bad ones.
  EXPECT_EQ(content.out, "claude: scanned=2 skipped=0 events=2\n");

  // A sparse file of 100 MB has no line end at all: one line too long to
  // hold usage, passed over and named by doctor; the next collect goes on.
  const std::string sparse = dir() + "/sparse.jsonl";
  { std::ofstream(sparse).close(); }
  // Setting the size writes no data, and the gap reads as zero bytes. 100 << 20 is 104857600
  // bytes, which doctor shows as 104.9 MB.
  std::filesystem::resize_file(sparse, 100ull << 20);
  auto tooLong = runTallyglow({"collect", "--provider", "claude"});
  EXPECT_EQ(tooLong.exitCode, 0) << tooLong.err;
  // The two files read before are unchanged and skipped; only the sparse one is scanned.
  EXPECT_EQ(tooLong.out, "claude: scanned=1 skipped=2 events=0 skipped_lines=1\n");
  EXPECT_THAT(runTallyglow({"doctor"}).out,
              HasSubstr("warn  claude lines: 1 line too long to hold usage, passed over: " + sparse + " line 1 (104.9 MB)"));
  // The long line is not read a second time: all three files now count as unchanged.
  EXPECT_EQ(runTallyglow({"collect", "--provider", "claude"}).out, "claude: scanned=0 skipped=3 events=0\n");
}

TEST_F(HostileFiles, ATreeDeeperThanAPathCanReachIsPassedOverWithAWarning) {
  // Each name keeps within the usual limit of 255 bytes, but 20 levels of 251 bytes with the slash
  // make 5020, more than the 4096 that Linux allows for a path.
  const std::string name(250, 'd');
  int dirFd = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < 20; ++level) {
    ASSERT_EQ(::mkdirat(dirFd, name.c_str(), 0755), 0);
    // The next folder is opened relative to the current one, so the current one can be closed only
    // afterwards. Working by descriptor also avoids ever passing the full path, which would be
    // refused.
    const int next = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dirFd);
    dirFd = next;
  }
  ::close(::openat(dirFd, "deep.jsonl", O_CREAT | O_WRONLY, 0644));
  ::close(dirFd);
  auto run = runTallyglow({"collect", "--provider", "claude"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "claude: scanned=1 skipped=0 events=1\n");
  // The warning is checked by the start of the path and does not change the exit code.
  EXPECT_THAT(run.err, HasSubstr("warning: claude: \"" + dir() + "/ddd"));
  EXPECT_THAT(run.err, HasSubstr("is longer than the system can open"));
}

// A link at the root itself is followed, unlike the links to folders inside the tree in the
// special files test.
TEST_F(HostileFiles, ARootThatIsALinkIsCollectedAndDoctorSaysWhereItLies) {
  // ~/.claude/projects linked to another disk.
  std::filesystem::rename(m_home / ".claude/projects", m_home / "disk");
  ASSERT_EQ(::symlink((m_home / "disk").c_str(), (m_home / ".claude/projects").c_str()), 0);
  auto run = runTallyglow({"collect", "--provider", "claude"});
  EXPECT_EQ(run.out, "claude: scanned=1 skipped=0 events=1\n");
  EXPECT_THAT(runTallyglow({"doctor"}).out,
              HasSubstr("ok    claude data: found " + (m_home / ".claude/projects") + " (a link to " + (m_home / "disk") + ")"));
}

}  // namespace
