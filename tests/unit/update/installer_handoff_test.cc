// The hand-off with real child processes: the installer or the opener really
// starts, with the streams and arguments the launch table gives it, and the
// shell asks to exit about 900 ms later, or not at all when the start fails.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/update_commands.h"
#include "update_test_support.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program that writes down what it was given: its argument count and
// arguments, where its three standard streams lead, its working directory and
// one inherited variable.
constexpr std::string_view kRecorder = R"sh(#!/bin/sh
f0=$(readlink /proc/$$/fd/0)
f1=$(readlink /proc/$$/fd/1)
f2=$(readlink /proc/$$/fd/2)
{
  echo "argc=$#"
  for a in "$@"; do echo "arg=$a"; done
  echo "fd0=$f0"
  echo "fd1=$f1"
  echo "fd2=$f2"
  echo "cwd=$(pwd)"
  echo "mark=$VELKO_TEST_MARK"
} > "$VELKO_TEST_RECORD.part"
mv "$VELKO_TEST_RECORD.part" "$VELKO_TEST_RECORD"
)sh";

std::string own_link(const char* fd_path) {
  std::error_code ec;
  auto target = fs::read_symlink(fd_path, ec);
  return ec ? std::string() : target.string();
}

class InstallerHandoff : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    bin_ = root() / "bin";
    fs::create_directory(bin_);
    record_ = root() / "record";
    record_env_.emplace("VELKO_TEST_RECORD", record_.string());
    mark_env_.emplace("VELKO_TEST_MARK", "inherited");
  }
  void TearDown() override {
    mark_env_.reset();
    record_env_.reset();
    SandboxTest::TearDown();
  }

  // Puts a stand-in "xdg-open" first on PATH. The real opener would hand the
  // package to a desktop installer that a test cannot observe, so the stand-in
  // records exactly what the real one would receive.
  ScopedEnv opener_on_path() {
    write_file(bin_ / "xdg-open", kRecorder);
    fs::permissions(bin_ / "xdg-open", fs::perms(0755));
    const char* old = ::getenv("PATH");
    return ScopedEnv("PATH", bin_.string() + ":" + (old ? old : "/usr/bin:/bin"));
  }

  // Begins a download named `name` and delivers `bytes` in two pieces.
  std::string download(UpdateDownload& state, RecordingApp& app, const std::string& name,
                       std::string_view bytes, std::optional<std::uint64_t> total) {
    auto b = velko_update_begin(state, name, total);
    EXPECT_TRUE(b) << b.error().message;
    const std::size_t half = bytes.size() / 2;
    EXPECT_TRUE(velko_update_chunk(app, state, encode_base64(bytes.substr(0, half))));
    EXPECT_TRUE(velko_update_chunk(app, state, encode_base64(bytes.substr(half))));
    return b ? b->get<std::string>() : std::string();
  }

  std::vector<std::string> record_lines() {
    std::vector<std::string> lines;
    std::string text = read_file(record_);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }

  fs::path bin_;
  fs::path record_;
  std::optional<ScopedEnv> record_env_;
  std::optional<ScopedEnv> mark_env_;
};

TEST_F(InstallerHandoff, DebIsOpenedWithItsPathThenShellExitsAfter900ms) {
  auto path_env = opener_on_path();
  UpdateDownload state;
  RecordingApp& app = testing::long_lived_app();
  const std::string path = download(state, app, "app.deb", "twelve bytes", 12);

  const auto called = std::chrono::steady_clock::now();
  auto r = velko_update_install(app, state, system_launcher());
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->get<std::string>(), path);
  EXPECT_LT(answered - called, 500ms) << "the answer must not wait for the countdown";

  ASSERT_TRUE(wait_for_file(record_));
  EXPECT_EQ(record_lines(), (std::vector<std::string>{
                                "argc=1",
                                "arg=" + path,
                                "fd0=" + own_link("/proc/self/fd/0"),
                                "fd1=/dev/null",
                                "fd2=/dev/null",
                                "cwd=" + fs::current_path().string(),
                                "mark=inherited",
                            }));

  // The hand-off leaves the download as it was: a late piece still lands in the file.
  EXPECT_EQ(velko_update_chunk(app, state, "IQ==")->get<std::uint64_t>(), 13u);
  EXPECT_EQ(read_file(path), "twelve bytes!");

  // The countdown belongs to the application's loop: one request, made
  // before the answer, for status 0 in 900 ms.
  auto exit = app.wait_exit(5s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(exit->delay, 900ms);
  EXPECT_LE(exit->asked, answered);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app.exit_count(), 1u);
}

TEST_F(InstallerHandoff, NoAnnouncedSizeStillHandsOver) {
  auto path_env = opener_on_path();
  UpdateDownload state;
  RecordingApp& app = testing::long_lived_app();
  const std::string path = download(state, app, "app.deb", "five!", std::nullopt);
  auto r = velko_update_install(app, state, system_launcher());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(wait_for_file(record_));
  EXPECT_EQ(record_lines().at(1), "arg=" + path);
  EXPECT_TRUE(app.wait_exit(5s));
}

TEST_F(InstallerHandoff, AppImageBecomesExactly0755AndRunsWithoutArguments) {
  UpdateDownload state;
  RecordingApp& app = testing::long_lived_app();
  const std::string path = download(state, app, "App-2.1.AppImage", kRecorder, kRecorder.size());
  // Odd old bits prove that the new mode replaces them rather than adding to them.
  ASSERT_EQ(::chmod(path.c_str(), 04620), 0);
  auto r = velko_update_install(app, state, system_launcher());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->get<std::string>(), path);
  ASSERT_TRUE(wait_for_file(record_));
  const auto lines = record_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "argc=0");
  EXPECT_EQ(lines[2], "fd1=/dev/null");
  EXPECT_EQ(lines[3], "fd2=/dev/null");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(app.wait_exit(5s));
}

TEST_F(InstallerHandoff, ExecutableInstallerGetsItsThreeArguments) {
  UpdateDownload state;
  RecordingApp& app = testing::long_lived_app();
  const std::string path = download(state, app, "Setup.EXE", kRecorder, kRecorder.size());
  // Downloads are never executable on their own; this one is made so by hand
  // to see the argument vector a Windows-style installer would be given.
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  auto r = velko_update_install(app, state, system_launcher());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(wait_for_file(record_));
  const auto lines = record_lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"argc=3", "arg=/S", "arg=/UPDATE", "arg=/R"}));
  EXPECT_EQ(lines[5], "fd1=/dev/null");
  EXPECT_EQ(lines[6], "fd2=/dev/null");
  EXPECT_TRUE(app.wait_exit(5s));
}

TEST_F(InstallerHandoff, NonExecutableInstallerFailsWithPermissionDeniedAndNoExit) {
  for (const char* name : {"Setup.EXE", "pkg.msi"}) {
    SCOPED_TRACE(name);
    UpdateDownload state;
    RecordingApp& app = testing::long_lived_app();
    const std::string path = download(state, app, name, kRecorder, std::nullopt);
    auto r = velko_update_install(app, state, system_launcher());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Permission denied (os error 13)");
    EXPECT_FALSE(app.wait_exit(1200ms)) << "a failed start must not end the shell";
    EXPECT_FALSE(fs::exists(record_));
    // The state is as it was: more pieces still go to the same file.
    EXPECT_EQ(velko_update_chunk(app, state, "QQ")->get<std::uint64_t>(), kRecorder.size() + 1);
  }
}

TEST_F(InstallerHandoff, MissingOpenerFailsWithOsErrorAndALaterCallMaySucceed) {
  UpdateDownload state;
  RecordingApp& app = testing::long_lived_app();
  const std::string path = download(state, app, "app.deb", "abcd", 4);
  {
    ScopedEnv empty_path("PATH", bin_.string());
    auto r = velko_update_install(app, state, system_launcher());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  }
  EXPECT_EQ(app.exit_count(), 0u);
  auto path_env = opener_on_path();
  auto r = velko_update_install(app, state, system_launcher());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(wait_for_file(record_));
  EXPECT_TRUE(app.wait_exit(5s));
}

TEST_F(InstallerHandoff, LogSaysWhetherTheHandOffWorkedAndNeverNamesThePagesFile) {
  UpdateDownload state;
  RecordingApp& app = testing::long_lived_app();
  const std::size_t before = app.log().size();
  const std::string path = download(state, app, "secret-name.deb", "abcd", 4);
  {
    ScopedEnv empty_path("PATH", bin_.string());
    ASSERT_FALSE(velko_update_install(app, state, system_launcher()));
  }
  auto path_env = opener_on_path();
  ASSERT_TRUE(velko_update_install(app, state, system_launcher()));
  ASSERT_TRUE(wait_for_file(record_));
  const auto log = app.log();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_TRUE(log[before].first) << "a failed hand-off is a warning";
  EXPECT_NE(log[before].second.find("could not be handed over"), std::string::npos) << log[before].second;
  EXPECT_FALSE(log[before + 1].first);
  EXPECT_NE(log[before + 1].second.find("handed over to its installer"), std::string::npos);
  for (const auto& [warning, text] : log) {
    EXPECT_EQ(text.find("secret-name"), std::string::npos) << text;
    EXPECT_EQ(text.find(path), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velko
