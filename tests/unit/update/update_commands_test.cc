// The three update commands over real files in a private $TMPDIR: where files
// go, what each piece appends, the progress events, and every refusal.

#include "update/update_commands.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/json.h"
#include "update/base64.h"
#include "update/update_progress.h"
#include "update_test_support.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

class UpdateCommands : public testing::UpdateCommandTest {
 protected:
  std::string begin(const std::string& name, std::optional<std::uint64_t> total = std::nullopt) {
    auto r = velko_update_begin(state_, name, total);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? r->get<std::string>() : std::string();
  }
  CommandResult chunk(std::string_view data) { return velko_update_chunk(app_, state_, data); }
  std::uint64_t chunk_ok(std::string_view data) {
    auto r = chunk(data);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r->get<std::uint64_t>() : 0;
  }
};

TEST_F(UpdateCommands, BeginAnswersEmptyFileInOwnerOnlyUpdateFolder) {
  const std::string path = begin("../../x/Setup.EXE", 12);
  EXPECT_EQ(path, (folder() / "Setup.EXE").string());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a downloaded file must not start out executable";
}

TEST_F(UpdateCommands, BeginCreatesMissingParentsOfTheFolder) {
  ScopedEnv tmp("TMPDIR", (root() / "a" / "b").string());
  const std::string path = begin("app.deb");
  EXPECT_EQ(path, (root() / "a" / "b" / "velko-update" / "app.deb").string());
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(UpdateCommands, BeginWithoutTmpdirUsesSlashTmp) {
  ScopedEnv tmp("TMPDIR", std::nullopt);
  const std::string name = "velko-test-" + std::to_string(::getpid()) + ".deb";
  const bool folder_existed = fs::exists("/tmp/velko-update");
  auto r = velko_update_begin(state_, name, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->get<std::string>(), "/tmp/velko-update/" + name);
  fs::remove("/tmp/velko-update/" + name);
  if (!folder_existed) fs::remove("/tmp/velko-update");
}

TEST_F(UpdateCommands, EmptyTmpdirIsUsedUnchangedAsRelativeFolder) {
  ScopedEnv tmp("TMPDIR", std::string());
  const fs::path cwd = fs::current_path();
  fs::current_path(root());
  auto r = velko_update_begin(state_, "app.deb", std::nullopt);
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->get<std::string>(), "velko-update/app.deb");
  EXPECT_TRUE(fs::is_regular_file(root() / "velko-update" / "app.deb"));
}

TEST_F(UpdateCommands, FolderThatCannotBeCreatedAnswersOsErrorAndKeepsState) {
  begin("first.deb");
  write_file(root() / "plain-file", "x");
  ScopedEnv tmp("TMPDIR", (root() / "plain-file").string());
  EXPECT_EQ(error_of(velko_update_begin(state_, "app.deb", 3)), "Not a directory (os error 20)");
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  EXPECT_EQ(read_file(folder() / "first.deb"), "ABC");
}

TEST_F(UpdateCommands, NonUtf8PathBytesAnswerAsReplacementCharacter) {
  fs::create_directory(root() / "t\xff");
  ScopedEnv tmp("TMPDIR", (root() / "t\xff").string());
  auto r = velko_update_begin(state_, "app.deb", std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->get<std::string>(), (root() / "t\xef\xbf\xbd" / "velko-update" / "app.deb").string());
  EXPECT_TRUE(fs::is_regular_file(root() / "t\xff" / "velko-update" / "app.deb"));
}

TEST_F(UpdateCommands, BeginRefusesBadNamesBeforeTouchingTheDisk) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"..", "bad installer name"}, {"dir/", "bad installer name"}, {".exe", "unsupported installer kind"}};
  for (const auto& c : cases) {
    auto r = velko_update_begin(state_, c.name, 1);
    EXPECT_EQ(error_of(r), c.message) << c.name;
  }
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(error_of(chunk("QUJD")), "no download in progress");
}

TEST_F(UpdateCommands, SecondBeginWithSameNameEmptiesTheFileAndResetsReceived) {
  const std::string path = begin("app.deb", 6);
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  EXPECT_EQ(begin("app.deb", 6), path);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(testing::SandboxTest::entries(folder()), std::vector<std::string>{"app.deb"});
  EXPECT_EQ(chunk_ok("REVG"), 3u) << "received must restart at 0";
  EXPECT_EQ(read_file(path), "DEF");
}

TEST_F(UpdateCommands, SecondBeginWithOtherNameLeavesFirstFileAndTakesTheChunks) {
  const std::string first = begin("one.deb");
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  const std::string second = begin("two.exe");
  EXPECT_EQ(chunk_ok("REVG"), 3u);
  EXPECT_EQ(read_file(first), "ABC");
  EXPECT_EQ(read_file(second), "DEF");
}

TEST_F(UpdateCommands, ChunksAppendDecodedBytesInArrivalOrder) {
  const std::string path = begin("app.deb");
  const struct {
    const char* data;
    std::uint64_t received;
  } pieces[] = {{"QUJD", 3}, {"QUJ D\r\n", 6}, {"QUI=", 8}, {"QUI=!!!", 10},
                {"QUI", 12}, {"", 12},         {"=!", 12}};
  for (const auto& p : pieces) EXPECT_EQ(chunk_ok(p.data), p.received) << p.data;
  EXPECT_EQ(read_file(path), "ABCABCABABAB");
}

TEST_F(UpdateCommands, BadPieceAppendsNothingAndKeepsReceived) {
  const std::string path = begin("app.deb");
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  for (const char* bad : {"QUI!", "QU-D", "QU_D", "QU\vJD", "\xc3\xa9"}) {
    EXPECT_EQ(error_of(chunk(bad)), "bad base64") << bad;
  }
  EXPECT_EQ(read_file(path), "ABC");
  EXPECT_EQ(app_.events().size(), 1u) << "a refused piece sends no event";
  EXPECT_EQ(chunk_ok("REVG"), 6u);
}

TEST_F(UpdateCommands, ChunkBeforeBeginIsRefusedButBadBase64IsReportedFirst) {
  EXPECT_EQ(error_of(chunk("QUJD")), "no download in progress");
  EXPECT_EQ(error_of(chunk("")), "no download in progress");
  EXPECT_EQ(error_of(chunk("QUI!")), "bad base64");
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(UpdateCommands, ChunkAfterFileDeletedAnswersOsErrorAndKeepsReceived) {
  const std::string path = begin("app.deb");
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  fs::remove(path);
  EXPECT_EQ(error_of(chunk("REVG")), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path)) << "append must not create the file again";
  write_file(path, "");
  EXPECT_EQ(chunk_ok("QQ"), 4u) << "the failed piece must not have been counted";
}

// A piece is written in several write() calls; every byte must land once, in
// order, whether it came decoded from the command table or as text.
TEST_F(UpdateCommands, PieceOfSeveralMegabytesAppendsEveryByteInOrder) {
  const std::string path = begin("app.deb");
  std::string first(3 * 1024 * 1024 + 7, '\0');
  std::string second(1024 * 1024 + 1, '\0');
  // Random, so that no slice of the file repeats another.
  std::mt19937_64 rng(20261230);
  for (char& b : first) b = static_cast<char>(rng());
  for (char& b : second) b = static_cast<char>(rng());
  const std::string first_text = encode_base64(first);
  EXPECT_EQ(chunk_ok(first_text), first.size());
  auto decoded = base64::decode(encode_base64(second));
  ASSERT_TRUE(decoded);
  auto answer = velko_update_chunk(app_, state_, UpdatePiece{"", std::move(decoded).value()});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->get<std::uint64_t>(), first.size() + second.size())
      << "bytes the table decoded are appended, not the text beside them";
  const std::string file = read_file(path);
  EXPECT_TRUE(file == first + second)
      << "the file holds " << file.size() << " bytes, not the pieces in order";
}

// A write that fails after part of the piece reached the file answers the
// system's text and leaves `received` where it was, though the file grew. The
// file-size limit lets the piece's first writes through and fails a later one.
TEST_F(UpdateCommands, WriteFailingPartWayKeepsReceivedAndSendsNoEvent) {
  const std::string path = begin("app.deb");
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1536 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = chunk(encode_base64(std::string(3 * 1024 * 1024, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error_of(failed), "File too large (os error 27)");
  EXPECT_EQ(fs::file_size(path), 1536u * 1024) << "part of the piece reached the file";
  EXPECT_EQ(app_.events().size(), 1u) << "the failed piece sent an event";
  EXPECT_EQ(chunk_ok("QQ"), 4u) << "the failed piece must not have been counted";
}

TEST(UpdatePercent, RoundsHalvesAwayFromZeroAndCapsAt100) {
  const struct {
    std::uint64_t received, total;
    std::int32_t percent;
  } cases[] = {
      {0, 0, -1},    {5, 0, -1},      {0, 10, 0},    {6, 10, 60},         {12, 10, 100}, {1, 3, 33},
      {2, 3, 67},    {1, 8, 13},      {1, 200, 1},   {3, 200, 2},         {5, 8, 63},    {1, 1000, 0},
      {10, 10, 100}, {~0ull, 1, 100}, {1, ~0ull, 0}, {~0ull, ~0ull, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST_F(UpdateCommands, EachPieceSendsOneProgressEventWithExactPayload) {
  const struct Case {
    const char* what;
    std::optional<std::uint64_t> total;
    std::vector<std::size_t> pieces;
    std::vector<const char*> payloads;
  } cases[] = {
      {"no size announced",
       std::nullopt,
       {1, 2},
       {R"({"received":1,"total":0,"percent":-1})", R"({"received":3,"total":0,"percent":-1})"}},
      {"size 0 is none", 0, {4}, {R"({"received":4,"total":0,"percent":-1})"}},
      {"overshoot is capped",
       10,
       {6, 6},
       {R"({"received":6,"total":10,"percent":60})", R"({"received":12,"total":10,"percent":100})"}},
      {"thirds round to nearest",
       3,
       {1, 1},
       {R"({"received":1,"total":3,"percent":33})", R"({"received":2,"total":3,"percent":67})"}},
      {"half goes up", 8, {1}, {R"({"received":1,"total":8,"percent":13})"}},
      {"empty piece still reports",
       4,
       {0, 4},
       {R"({"received":0,"total":4,"percent":0})", R"({"received":4,"total":4,"percent":100})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingApp app;
    ASSERT_TRUE(velko_update_begin(state_, "app.deb", c.total));
    for (std::size_t n : c.pieces)
      ASSERT_TRUE(velko_update_chunk(app, state_, encode_base64(std::string(n, 'x'))));
    const auto events = app.events();
    ASSERT_EQ(events.size(), c.payloads.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "velko://update-progress");
      EXPECT_EQ(events[i].payload, c.payloads[i]);
    }
  }
}

TEST_F(UpdateCommands, PoisonedLockIsReportedByAllThreeCommands) {
  begin("app.deb", 3);
  EXPECT_EQ(chunk_ok("QUJD"), 3u);
  // A holder that fails while holding the lock poisons it, as the state's own
  // guard promises.
  EXPECT_THROW((void)state_.with_lock([](UpdateFields& f) -> int {
    f.received = 99;
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  RecordingLauncher launcher;
  EXPECT_EQ(error_of(velko_update_begin(state_, "other.deb", 1)), "state poisoned");
  EXPECT_TRUE(fs::is_regular_file(folder() / "other.deb")) << "begin creates its file before taking the lock";
  EXPECT_EQ(error_of(chunk("QUJD")), "state poisoned");
  EXPECT_EQ(error_of(chunk("QU!")), "bad base64") << "decoding comes before the lock";
  EXPECT_EQ(error_of(velko_update_install(app_, state_, launcher)), "state poisoned");
  EXPECT_EQ(read_file(folder() / "app.deb"), "ABC");
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_EQ(app_.events().size(), 1u);
}

TEST_F(UpdateCommands, PoisonMarkAloneIsEnough) {
  state_.poison();
  RecordingLauncher launcher;
  EXPECT_EQ(error_of(velko_update_begin(state_, "app.deb", 1)), "state poisoned");
  EXPECT_EQ(error_of(chunk("")), "state poisoned");
  EXPECT_EQ(error_of(velko_update_install(app_, state_, launcher)), "state poisoned");
}

TEST_F(UpdateCommands, InstallRefusesUnfinishedDownloadsAndStartsNothing) {
  const struct Case {
    const char* what;
    std::optional<std::uint64_t> total;  // nullopt: no begin at all
    std::string pieces;                  // bytes sent before the hand-off
    int tamper;  // 0 none, 1 delete the file, 2 append one byte behind the shell's back
    const char* message;
  } cases[] = {
      {"no begin", std::nullopt, "", 0, "no download in progress"},
      {"begin without chunks leaves an empty file", 5, "", 0, "incomplete download"},
      {"file deleted after its chunks", 3, "abc", 1, "incomplete download"},
      {"file longer than received", 0, "abc", 2, "incomplete download"},
      {"more received than announced", 10, "twelve bytes", 0, "size mismatch"},
      {"fewer received than announced", 13, "twelve bytes", 0, "size mismatch"},
      {"incomplete is tested before mismatch", 10, "twelve bytes", 1, "incomplete download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDownload state;
    RecordingLauncher launcher;
    std::string path;
    if (c.total) {
      auto b = velko_update_begin(state, "app.deb", *c.total);
      ASSERT_TRUE(b);
      path = b->get<std::string>();
      if (!c.pieces.empty()) {
        ASSERT_TRUE(velko_update_chunk(app_, state, encode_base64(c.pieces)));
      }
      if (c.tamper == 1) fs::remove(path);
      if (c.tamper == 2) write_file(path, c.pieces + "!");
    }
    EXPECT_EQ(error_of(velko_update_install(app_, state, launcher)), c.message);
    EXPECT_TRUE(launcher.requests.empty());
    if (c.total && c.tamper != 1) {
      // The state is untouched: the page may go on appending.
      EXPECT_EQ(velko_update_chunk(app_, state, "QQ")->get<std::uint64_t>(), c.pieces.size() + 1);
    }
  }
  EXPECT_EQ(app_.exit_count(), 0u);
}

TEST_F(UpdateCommands, InstallChoosesLaunchByKindWithNullOutputStreams) {
  const struct Case {
    const char* name;
    std::vector<std::string> argv_after_path;
    bool via_opener;
  } cases[] = {
      {"Setup.EXE", {"/S", "/UPDATE", "/R"}, false},
      {"pkg.msi", {"/S", "/UPDATE", "/R"}, false},
      {"App-2.1.AppImage", {}, false},
      {"app.deb", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDownload state;
    RecordingLauncher launcher;
    RecordingApp& app = testing::long_lived_app();
    const std::string path = velko_update_begin(state, c.name, 4)->get<std::string>();
    ASSERT_TRUE(velko_update_chunk(app, state, encode_base64("abcd")));
    auto r = velko_update_install(app, state, launcher);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->get<std::string>(), path);
    ASSERT_EQ(launcher.requests.size(), 1u);
    const SpawnRequest& req = launcher.requests[0];
    std::vector<std::string> want;
    if (c.via_opener) want = {"xdg-open"};
    want.push_back(path);
    want.insert(want.end(), c.argv_after_path.begin(), c.argv_after_path.end());
    EXPECT_EQ(req.argv, want);
    EXPECT_EQ(req.in, Stream::inherit);
    EXPECT_EQ(req.out, Stream::null);
    EXPECT_EQ(req.err, Stream::null);
    EXPECT_TRUE(app.wait_exit(std::chrono::seconds(3)));
  }
}

}  // namespace
}  // namespace velko
