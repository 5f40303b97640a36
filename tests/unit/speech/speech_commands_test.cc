// The three speech commands against real child processes. The programs `which`
// and `spd-say` are stand-in shell scripts on a private PATH: the real client's
// effect (sound) cannot be observed, so each stand-in records what the real
// program would receive (its argument vector and where its three standard
// streams point) and then behaves as the test chose.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/speech_commands.h"
#include "speech_test_support.h"

namespace velko {
namespace {

// The result of a speech command over the synchronous stand-in launcher,
// which completes every child before run_then returns.
CommandResult now(CommandAnswer answer) {
  auto result = settle_now(std::move(answer));
  EXPECT_TRUE(result.has_value()) << "the command did not complete over a synchronous launcher";
  // An unsettled command has already failed the test through EXPECT_TRUE. The substitute error
  // result lets the caller go on to has_value() without dereferencing an empty optional.
  return result ? std::move(*result) : CommandResult(CommandError{"still pending"});
}

namespace fs = std::filesystem;
using namespace speech_test;
using namespace std::chrono_literals;

/// One recorded run of a stand-in.
struct ChildRun {
  std::string program;
  int pid = 0;
  // Link targets of /proc/<pid>/fd/0, 1 and 2: a marker file's path for an inherited stream,
  // "/dev/null" for a silenced one.
  std::string in, out, err;
  std::vector<std::string> args;
};

// How the lookup ends: exit 0, exit 1, death by SIGKILL, a sleep far beyond the engine's bound, or
// no program to start at all.
enum class Which { found, not_found, killed, hangs, absent };
enum class Client { works, not_executable, absent, cancel_hangs };

class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempDir leaves its path empty when the folder cannot be made. Going on would turn "bin" and
    // the log into relative paths in the working directory.
    ASSERT_FALSE(dir_.path().empty());
    bin_ = dir_.path() / "bin";
    fs::create_directory(bin_);
    log_ = dir_.path() / "runs.log";
    in_marker_ = dir_.path() / "stdin.marker";
    out_marker_ = dir_.path() / "stdout.marker";
    err_marker_ = dir_.path() / "stderr.marker";
    write_file(in_marker_, "", fs::perms::owner_read | fs::perms::owner_write);
    // PATH is replaced, not extended, so a real `which` or `spd-say` on the machine can never be
    // picked up. This is also why the scripts name bash, readlink and sleep by absolute path.
    path_.emplace("PATH", bin_.string());
  }

  // Each record is NUL-separated: program, pid, fd 0, fd 1, fd 2, argc, args.
  // One printf call writes it, so concurrent stand-ins do not interleave.
  std::string recorder() const {
    // Bash expands the words before it applies the `>>`, and `$$` inside `$(...)` is still the
    // script's pid, so the links show the streams the script was started with and not the log or
    // the substitution's pipe. The argument count is stored because arguments may be empty or
    // contain newlines; NUL is the one byte they cannot hold.
    return "#!/bin/bash\n"
           "printf '%s\\0' \"${0##*/}\" \"$$\" \"$(/usr/bin/readlink /proc/$$/fd/0)\" "
           "\"$(/usr/bin/readlink /proc/$$/fd/1)\" \"$(/usr/bin/readlink /proc/$$/fd/2)\" \"$#\" \"$@\" >> "
           "'" +
           log_.string() + "'\n";
  }

  // Replaces the lookup script, so a test can change its behaviour between two commands. Removing
  // a script that does not exist is not an error.
  void install_which(Which mode) {
    const fs::path path = bin_ / "which";
    if (mode == Which::absent) {
      fs::remove(path);
      return;
    }
    // The recorder comes first, so a run is logged even when the script then kills itself or
    // hangs.
    std::string body = recorder();
    switch (mode) {
      case Which::found:
        body += "exit 0\n";
        break;
      case Which::not_found:
        body += "exit 1\n";
        break;
      case Which::killed:
        body += "kill -KILL $$\n";
        break;
      case Which::hangs:
        // With exec the sleep takes over the recorded pid. A plain child sleep would outlive the
        // killed shell.
        body += "exec /bin/sleep 60\n";
        break;
      // Handled by the early return above; listed so that the switch names every enumerator.
      case Which::absent:
        break;
    }
    write_file(path, body, fs::perms::owner_all);
  }

  void install_client(Client mode) {
    const fs::path path = bin_ / "spd-say";
    if (mode == Client::absent) {
      fs::remove(path);
      return;
    }
    std::string body = recorder();
    // Only the cancel call has -C as its first argument. The speaker's starts with -r, so the test
    // fails for it and the script goes on to exit 0.
    if (mode == Client::cancel_hangs) body += "[ \"$1\" = -C ] && exec /bin/sleep 60\n";
    body += "exit 0\n";
    // Without an execute bit the file exists but the system refuses to run it with EACCES. The
    // permissions are set on each install, so a later mode overrides an earlier one.
    write_file(path, body,
               mode == Client::not_executable ? fs::perms::owner_read | fs::perms::owner_write
                                              : fs::perms::owner_all);
  }

  void install(Which which, Client client) {
    install_which(which);
    install_client(client);
  }

  // Parses the log into runs, in the order they were written. A log that does not exist reads as
  // "" and gives an empty list.
  std::vector<ChildRun> runs() const {
    const std::string text = read_file(log_);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A field counts only once its closing NUL is there; unterminated text at the end is
      // dropped.
      if (text[i] != '\0') continue;
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    std::vector<ChildRun> out;
    std::size_t i = 0;
    // Six fixed fields precede the arguments. A speaker run with `-r 0 -- hello` has argc 4 and
    // takes ten fields: i moves from 0 to 6, then to 10, where the next record starts.
    while (i + 6 <= fields.size()) {
      ChildRun run{fields[i], std::stoi(fields[i + 1]), fields[i + 2], fields[i + 3], fields[i + 4], {}};
      const std::size_t argc = std::stoul(fields[i + 5]);
      i += 6;
      for (std::size_t k = 0; k < argc && i < fields.size(); ++k) run.args.push_back(fields[i++]);
      out.push_back(std::move(run));
    }
    return out;
  }

  // The speaking client is not waited for, so its record may come a little
  // after the command returned.
  std::vector<ChildRun> runs_when(std::size_t count) const {
    // On timeout the runs seen so far are returned, so callers must check the size before they
    // index.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto got = runs();
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      got = runs();
    }
    return got;
  }

  // Runs one command with the test process's streams swapped for marker files.
  template <class F>
  CommandResult marked(F&& command) {
    // Must stay alive across the command, since children take over the streams when they are
    // started. gtest prints failures to stdout, which is the marker file meanwhile, so checks on
    // the result belong after this returns.
    SwappedStreams swapped(in_marker_, out_marker_, err_marker_);
    return command();
  }

  // Like the two checks below, it holds only for commands run through marked(); otherwise the
  // child inherits the test's real streams.
  void expect_lookup(const ChildRun& run) const {
    EXPECT_EQ(run.program, "which");
    EXPECT_EQ(run.args, std::vector<std::string>{"spd-say"});
    EXPECT_EQ(run.in, in_marker_.string()) << "the lookup's stdin is inherited";
    EXPECT_EQ(run.out, "/dev/null");
    EXPECT_EQ(run.err, "/dev/null");
  }

  void expect_cancel(const ChildRun& run) const {
    EXPECT_EQ(run.program, "spd-say");
    EXPECT_EQ(run.args, std::vector<std::string>{"-C"});
    EXPECT_EQ(run.in, in_marker_.string()) << "the cancel client inherits all streams";
    EXPECT_EQ(run.out, out_marker_.string());
    EXPECT_EQ(run.err, err_marker_.string());
  }

  // args leaves out the program name, because "$@" does not contain it.
  void expect_speaker(const ChildRun& run, const std::vector<std::string>& args) const {
    EXPECT_EQ(run.program, "spd-say");
    EXPECT_EQ(run.args, args);
    EXPECT_EQ(run.in, in_marker_.string()) << "the speaker's stdin is inherited";
    EXPECT_EQ(run.out, "/dev/null");
    EXPECT_EQ(run.err, "/dev/null");
  }

  TempDir dir_;
  fs::path bin_, log_, in_marker_, out_marker_, err_marker_;
  // Optional because the value is known only in SetUp. Declared after dir_, it is destroyed first,
  // so PATH is restored before the folder goes.
  std::optional<EnvOverride> path_;
  // Constructed before SetUp changes PATH, so these tests depend on programs being searched for
  // when a command runs.
  SpeechEngine engine_{system_launcher()};
};

// The lookup and the cancel are waited for before the next child starts, which makes the order of
// the log records reliable.
TEST_F(SpeechCommands, SpeakRunsLookupThenWaitedCancelThenSpeakerWithTheirStreams) {
  install(Which::found, Client::works);
  auto result = marked([&] { return now(tts_speak(engine_, "hello", std::nullopt, 1.0f)); });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->is_null());
  auto got = runs_when(3);
  ASSERT_EQ(got.size(), 3u);
  expect_lookup(got[0]);
  expect_cancel(got[1]);
  expect_speaker(got[2], {"-r", "0", "--", "hello"});
}

TEST_F(SpeechCommands, SpeakPassesTheClientExactlyTheCutTextLanguageAndRate) {
  // One code point in four bytes: a limit counted in bytes would keep 100 of these characters, and
  // one counted in UTF-16 units 200.
  const std::string astral = "\xF0\x9F\x98\x80";
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* why;
    std::string text;
    std::optional<std::string> lang;
    float rate;
    std::vector<std::string> args;
  } cases[] = {
      {"a text beginning with a dash is spoken, not read as an option",
       "-h",
       std::nullopt,
       1.0f,
       {"-r", "0", "--", "-h"}},
      {"a text that is the marker itself", "--", std::nullopt, 1.0f, {"-r", "0", "--", "--"}},
      {"blanks around the text are kept",
       "  padded text \n",
       std::nullopt,
       1.0f,
       {"-r", "0", "--", "  padded text \n"}},
      {"language cut at the dash", "salam", "fa-IR", 1.0f, {"-r", "0", "-l", "fa", "--", "salam"}},
      {"language cut at the underscore", "hi", "en_US", 1.5f, {"-r", "50", "-l", "en", "--", "hi"}},
      {"an empty language is an empty argument", "hi", "", 1.0f, {"-r", "0", "-l", "", "--", "hi"}},
      {"a language beginning with a separator is an empty argument",
       "hi",
       "-x",
       0.5f,
       {"-r", "-50", "-l", "", "--", "hi"}},
      {"rate above the range", "hi", std::nullopt, 3.0f, {"-r", "100", "--", "hi"}},
      {"rate below the range", "hi", std::nullopt, 0.05f, {"-r", "-90", "--", "hi"}},
      {"500 characters speak the first 400",
       repeat("a", 500),
       std::nullopt,
       1.0f,
       {"-r", "0", "--", repeat("a", 400)}},
      {"401 astral characters speak the first 400 whole",
       repeat(astral, 401),
       std::nullopt,
       1.0f,
       {"-r", "0", "--", repeat(astral, 400)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Starts each case with an empty log, so index 2 is this case's speaker. The previous case
    // waited for its three records, so none arrives late.
    fs::remove(log_);
    install(Which::found, Client::works);
    auto result = marked([&] { return now(tts_speak(engine_, c.text, c.lang, c.rate)); });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    auto got = runs_when(3);
    ASSERT_EQ(got.size(), 3u);
    expect_speaker(got[2], c.args);
  }
}

// The lookup comes before the blank test, and the blank test sees the text after the cut: 400
// spaces followed by "cut off" count as blank.
TEST_F(SpeechCommands, BlankTextStartsNothingAndLeavesSpeechInProgressAlone) {
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"ASCII blanks", " \t\r\n"},
      {"no-break space", "\xC2\xA0"},
      {"em space", "\xE2\x80\x83"},
      {"ideographic space", "\xE3\x80\x80"},
      {"next line", "\xC2\x85"},
      {"blank within the first 400 code points, text after them", std::string(400, ' ') + "cut off"},
  };
  install(Which::found, Client::works);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(log_);
    auto result = now(tts_speak(engine_, c.text, "de", 1.0f));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->is_null());
    // No polling is needed: a cancel would be waited for and so would already be in the log.
    auto got = runs();
    ASSERT_EQ(got.size(), 1u) << "only the lookup runs: no cancel, no speaker";
    EXPECT_EQ(got[0].program, "which");
  }
}

TEST_F(SpeechCommands, NoClientMeansNoBackendForSpeakNothingForStopFalseForAvailable) {
  struct Case {
    const char* why;
    Which which;
    Client client;
  } cases[] = {
      {"which is not on the search path", Which::absent, Client::works},
      {"which does not find the client", Which::not_found, Client::absent},
      {"which dies by a signal", Which::killed, Client::works},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(log_);
    install(c.which, c.client);
    // A new engine for each case, because an engine keeps its first availability answer and would
    // carry it into the next case.
    SpeechEngine engine(system_launcher());
    // Blank texts fail too: a missing backend is reported before the text is looked at.
    for (const char* text : {"hello", "", "  "}) {
      auto speak = now(tts_speak(engine, text, std::nullopt, 1.0f));
      ASSERT_FALSE(speak.has_value()) << "text '" << text << "'";
      EXPECT_EQ(speak.error().message, "no tts backend");
    }
    auto stop = now(tts_stop(engine));
    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->is_null());
    auto available = now(tts_available(engine));
    ASSERT_TRUE(available.has_value());
    EXPECT_EQ(*available, Json(false));
    // With no lookup script there is no log, and the loop has nothing to check.
    for (const auto& run : runs()) EXPECT_EQ(run.program, "which") << "the client is never started";
  }
}

TEST_F(SpeechCommands, StopLooksUpThenRunsTheCancelClientWithInheritedStreams) {
  install(Which::found, Client::works);
  auto result = marked([&] { return now(tts_stop(engine_)); });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is_null());
  auto got = runs();
  ASSERT_EQ(got.size(), 2u);
  expect_lookup(got[0]);
  expect_cancel(got[1]);
}

TEST_F(SpeechCommands, AvailabilityKeepsItsFirstAnswerWhileSpeakSeesChangesAtOnce) {
  install(Which::not_found, Client::absent);
  ASSERT_EQ(*now(tts_available(engine_)), Json(false));

  install(Which::found, Client::works);
  // Removed after the first lookup has logged, so an empty log below proves that no new one ran.
  fs::remove(log_);
  EXPECT_EQ(*now(tts_available(engine_)), Json(false)) << "the first answer stands";
  EXPECT_TRUE(runs().empty()) << "a cached answer runs no lookup";
  auto speak = now(tts_speak(engine_, "now", std::nullopt, 1.0f));
  ASSERT_TRUE(speak.has_value()) << speak.error().message;
  EXPECT_EQ(runs_when(3).size(), 3u) << "speak looks the client up again and speaks";

  // The kept answer belongs to the engine, not the process: a new engine looks again and finds the
  // client.
  SpeechEngine fresh(system_launcher());
  EXPECT_EQ(*now(tts_available(fresh)), Json(true));
  install(Which::not_found, Client::absent);
  EXPECT_EQ(*now(tts_available(fresh)), Json(true)) << "a removed client does not change the answer either";
  auto gone = now(tts_speak(fresh, "now", std::nullopt, 1.0f));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "no tts backend");
}

// The strings are built with explicit lengths (2 + 1 + 4 = 7 for the text), since a plain literal
// would end at its NUL.
TEST_F(SpeechCommands, NulByteInTextOrLanguageFailsToStartAfterTheCancelRan) {
  struct Case {
    const char* why;
    std::string text;
    std::optional<std::string> lang;
  } cases[] = {
      {"NUL in the text", std::string("be\0fore", 7), std::nullopt},
      {"NUL in the language", "hello", std::string("f\0a", 3)},
  };
  install(Which::found, Client::works);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(log_);
    auto result = now(tts_speak(engine_, c.text, c.lang, 1.0f));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "nul byte found in provided data");
    // Gives a wrongly started speaker time to log itself. Waiting for two records would return at
    // once and miss it.
    std::this_thread::sleep_for(100ms);
    auto got = runs();
    ASSERT_EQ(got.size(), 2u) << "lookup and cancel ran, no speaker";
    EXPECT_EQ(got[0].program, "which");
    EXPECT_EQ(got[1].args, std::vector<std::string>{"-C"});
  }
}

TEST_F(SpeechCommands, ClientThatCannotBeStartedRejectsWithTheSystemMessage) {
  // The lookup still answers "found", so the failure comes from starting the client itself.
  install(Which::found, Client::not_executable);
  auto result = now(tts_speak(engine_, "hello", std::nullopt, 1.0f));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Permission denied (os error 13)");
  auto got = runs();
  ASSERT_EQ(got.size(), 1u) << "only the lookup could run";
  EXPECT_EQ(got[0].program, "which");
}

TEST_F(SpeechCommands, HungLookupIsKilledAtTheBoundAndCountsAsNoClient) {
  install(Which::hangs, Client::works);
  const auto started = std::chrono::steady_clock::now();
  auto result = now(tts_speak(engine_, "hello", std::nullopt, 1.0f));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  // Not a speed goal: a lookup that was waited for to its end would take the
  // full 60 seconds of the stand-in's sleep.
  EXPECT_LT(took, 30s);
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  // A killed child keeps its /proc entry as a zombie until its parent waits for it, so a missing
  // entry proves both the kill and the reaping.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(got[0].pid))) << "the hung lookup was killed and reaped";
}

TEST_F(SpeechCommands, HungCancelIsKilledAtTheBoundAndTheSpeakerStillStarts) {
  install(Which::found, Client::cancel_hangs);
  auto result = now(tts_speak(engine_, "hello", std::nullopt, 1.0f));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto got = runs_when(3);
  ASSERT_EQ(got.size(), 3u);
  // The cancel logged itself before it began to sleep, so its record exists although it was
  // killed.
  EXPECT_EQ(got[1].args, std::vector<std::string>{"-C"});
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(got[1].pid))) << "the hung cancel was killed and reaped";
  EXPECT_EQ(got[2].args, (std::vector<std::string>{"-r", "0", "--", "hello"}));
}

// Zombie children of this process, read from /proc.
int zombie_children() {
  int count = 0;
  const std::string me = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The command name is in parentheses and may hold blanks: parse after it.
    const auto close = stat.rfind(')');
    // A process that ended since the listing reads as "" and is skipped here. Otherwise, for "12
    // (a b) Z 7", the text from close + 2 is "Z 7": the state, then the parent's pid.
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++count;
  }
  return count;
}

TEST_F(SpeechCommands, SpeakersThatFinishAreReapedInsteadOfPilingUpAsZombies) {
  install(Which::found, Client::works);
  constexpr int kSpeaks = 40;
  for (int i = 0; i < kSpeaks; ++i) {
    auto result = now(tts_speak(engine_, "utterance " + std::to_string(i), std::nullopt, 1.0f));
    ASSERT_TRUE(result.has_value()) << result.error().message;
  }
  // 40 speaks with three children each make 120 records. A speaker logs before it exits, so a full
  // log does not yet mean that all have ended or been reaped.
  ASSERT_EQ(runs_when(3 * kSpeaks).size(), 3u * kSpeaks);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int zombies = zombie_children();
  // A child is briefly a zombie between its exit and the wait for it, so the count gets time to
  // fall to zero.
  while (zombies > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}

}  // namespace
}  // namespace velko
