// One writer per download file: a begin takes an exclusive lock on the file it
// names before it empties it, and keeps it until the download is replaced or
// the state ends. Two UpdateDownload states in one process stand for two
// shells, and a child process for a shell that is really another one. Also
// what a refused begin writes to the log.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/update_commands.h"
#include "update_test_support.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

class DownloadLock : public testing::UpdateCommandTest {
 protected:
  std::string begin(UpdateDownload& state, const std::string& name) {
    auto r = velko_update_begin(app_, state, name, std::nullopt);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? r->get<std::string>() : std::string();
  }
  std::string chunk(UpdateDownload& state, std::string_view data) {
    return error_of(velko_update_chunk(app_, state, data));
  }

  // The descriptors of this process that lead to `path`, each with its access mode.
  static std::vector<int> open_modes_of(const fs::path& path) {
    std::vector<int> modes;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path(), ec) != path || ec) continue;
      const int fd = std::stoi(entry.path().filename().string());
      modes.push_back(::fcntl(fd, F_GETFL) & O_ACCMODE);
    }
    return modes;
  }
};

TEST_F(DownloadLock, SecondWriterIsRefusedAndTouchesNothing) {
  UpdateDownload first;
  UpdateDownload second;
  const std::string path = begin(first, "app.deb");
  EXPECT_EQ(chunk(first, "QUJD"), "<success 3>");
  // The page's own spelling of the name does not matter: it is the file that is taken.
  for (const char* name : {"app.deb", "../x/app.deb"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(velko_update_begin(app_, second, name, 6)), "another download is writing app.deb");
    EXPECT_EQ(read_file(path), "ABC") << "the refused begin emptied the file";
  }
  EXPECT_EQ(chunk(second, "WFla"), "no download in progress") << "the refused begin set up a download";
  EXPECT_EQ(chunk(first, "REVG"), "<success 6>");
  EXPECT_EQ(read_file(path), "ABCDEF");
}

TEST_F(DownloadLock, LockEndsWithTheDownload) {
  const struct Case {
    const char* what;
    int end;  // 0 another begin replaces the download, 1 the state ends (the shell exits)
  } cases[] = {{"replaced by another begin", 0}, {"the state ends", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = std::make_unique<UpdateDownload>();
    UpdateDownload second;
    const std::string path = begin(*first, "app.deb");
    EXPECT_EQ(chunk(*first, "QUJD"), "<success 3>");
    ASSERT_FALSE(velko_update_begin(app_, second, "app.deb", std::nullopt));
    if (c.end == 0) begin(*first, "other.deb");
    if (c.end == 1) first.reset();
    EXPECT_EQ(begin(second, "app.deb"), path);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(chunk(second, "WFla"), "<success 3>");
    EXPECT_EQ(read_file(path), "XYZ");
  }
}

TEST_F(DownloadLock, BeginOfTheSameFileAgainKeepsTheLock) {
  UpdateDownload first;
  UpdateDownload second;
  const std::string path = begin(first, "app.deb");
  EXPECT_EQ(chunk(first, "QUJD"), "<success 3>");
  EXPECT_EQ(begin(first, "app.deb"), path) << "a download may restart on its own file";
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(error_of(velko_update_begin(app_, second, "app.deb", std::nullopt)),
            "another download is writing app.deb");
}

TEST_F(DownloadLock, FailedBeginKeepsTheLockItHad) {
  UpdateDownload first;
  UpdateDownload second;
  begin(first, "app.deb");
  fs::create_directory(folder() / "Setup.exe");
  EXPECT_EQ(error_of(velko_update_begin(app_, first, "Setup.exe", std::nullopt)),
            "Is a directory (os error 21)");
  EXPECT_EQ(error_of(velko_update_begin(app_, second, "app.deb", std::nullopt)),
            "another download is writing app.deb");
}

TEST_F(DownloadLock, PiecesDoNotJoinAnotherDownloadThatTookTheNameAfterARemoval) {
  UpdateDownload first;
  UpdateDownload second;
  const std::string path = begin(first, "app.deb");
  EXPECT_EQ(chunk(first, "QUJD"), "<success 3>");
  // The file goes away behind both shells' backs; another begin makes and
  // locks a new one under the name.
  fs::remove(path);
  EXPECT_EQ(begin(second, "app.deb"), path);
  EXPECT_EQ(chunk(second, "WFla"), "<success 3>");
  EXPECT_EQ(chunk(first, "REVG"), "another download is writing app.deb");
  EXPECT_EQ(read_file(path), "XYZ");
  // Once nobody holds the new file, the first download may write to it again,
  // as it may to any file put back under its name.
  begin(second, "other.deb");
  EXPECT_EQ(chunk(first, "REVG"), "<success 6>");
}

TEST_F(DownloadLock, OneReadOnlyDescriptorIsKeptAndPiecesCloseTheirs) {
  UpdateDownload state;
  const std::string path = begin(state, "App.AppImage");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chunk(state, "QUJD").rfind("<success", 0), 0u);
  // Only reading: a descriptor open for writing would make starting the file
  // fail with "Text file busy".
  EXPECT_EQ(open_modes_of(path), std::vector<int>{O_RDONLY});
  begin(state, "other.deb");
  EXPECT_TRUE(open_modes_of(path).empty()) << "the replaced download's descriptor stayed open";
}

TEST_F(DownloadLock, ShellInAnotherProcessHoldsTheFileUntilItEnds) {
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other shell: it begins the download, says so, and ends when told.
    ::close(ready[0]);
    ::close(finish[1]);
    UpdateDownload theirs;
    const bool begun = velko_update_begin(theirs, "app.deb", std::nullopt).has_value() &&
                       velko_update_chunk(app_, theirs, "QUJD").has_value();
    const char byte = begun ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    char go = 0;
    (void)!::read(finish[0], &go, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(finish[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  UpdateDownload ours;
  EXPECT_EQ(error_of(velko_update_begin(app_, ours, "app.deb", std::nullopt)),
            "another download is writing app.deb");
  EXPECT_EQ(read_file(folder() / "app.deb"), "ABC");
  ::close(finish[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  EXPECT_EQ(begin(ours, "app.deb"), (folder() / "app.deb").string()) << "the lock outlived its process";
  EXPECT_EQ(fs::file_size(folder() / "app.deb"), 0u);
}

TEST_F(DownloadLock, RefusedBeginIsLoggedWithItsReasonAndNeverTheName) {
  // Every name the page chooses here carries this text; no log line may.
  const std::string secret = "pagechosen7f3";
  const struct Case {
    const char* what;
    std::string name;
    int setup;  // 0 none, 1 another download holds the file, 2 a directory at the name,
                // 3 $TMPDIR is a plain file, 4 the state is poisoned
    std::string reason;
  } cases[] = {
      {"bad name", secret + "/", 0, "bad installer name"},
      {"unsupported kind", secret + ".txt", 0, "unsupported installer kind"},
      {"file held by another download", secret + ".deb", 1, "another download is writing the same file"},
      {"directory at the name", secret + ".deb", 2, "Is a directory (os error 21)"},
      {"folder cannot be made", secret + ".deb", 3, "Not a directory (os error 20)"},
      {"poisoned state", secret + ".deb", 4, "state poisoned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDownload holder;
    UpdateDownload state;
    std::optional<ScopedEnv> tmp;
    if (c.setup == 1) {
      ASSERT_TRUE(velko_update_begin(holder, c.name, std::nullopt));
    }
    if (c.setup == 2) fs::create_directories(folder() / c.name);
    if (c.setup == 3) {
      write_file(root() / "plain-file", "x");
      tmp.emplace("TMPDIR", (root() / "plain-file").string());
    }
    if (c.setup == 4) state.poison();
    RecordingApp app;
    ASSERT_FALSE(velko_update_begin(app, state, c.name, 9));
    EXPECT_EQ(app.log(),
              (std::vector<std::pair<bool, std::string>>{{false, "update download refused: " + c.reason}}));
    for (const auto& [warning, text] : app.log()) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    fs::remove_all(folder());
  }
}

}  // namespace
}  // namespace velko
