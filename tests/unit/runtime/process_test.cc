// Real child processes: these catch a launcher that waits for detached
// children, loses exec errors, or lets a hung child block its caller.
#include "runtime/process.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using velko::Stream;

TEST(Process, OsErrorTextHasSystemDescriptionAndNumber) {
  EXPECT_EQ(velko::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(velko::os_error_text(13), "Permission denied (os error 13)");
}

TEST(Process, WaitReportsExitCodes) {
  // A child ended by a signal has no exit code: the shell that kills itself gives exited false and
  // code -1, while a normal exit gives true and its status, such as 7.
  struct Case {
    std::vector<std::string> argv;
    bool exited;
    int code;
  } cases[] = {{{"true"}, true, 0},
               {{"false"}, true, 1},
               {{"sh", "-c", "exit 7"}, true, 7},
               {{"sh", "-c", "kill -9 $$"}, false, -1}};
  for (const auto& c : cases) {
    auto r = velko::system_launcher().run_and_wait({c.argv, Stream::inherit, Stream::null, Stream::null}, 5s);
    ASSERT_TRUE(r.has_value()) << c.argv.back();
    EXPECT_EQ(r->exited, c.exited) << c.argv.back();
    EXPECT_EQ(r->code, c.code) << c.argv.back();
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(Process, MissingProgramIsAnOsErrorNotAChild) {
  // A failed start must come back as an error, not as a child with a failing exit code, which a
  // caller could not tell from the program's own result.
  auto r = velko::system_launcher().run_and_wait({{"velko-no-such-program-xyz"}}, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  auto d = velko::system_launcher().spawn_detached({{"/nonexistent/velko-prog"}});
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), "No such file or directory (os error 2)");
}

TEST(Process, NulByteInArgumentIsRefusedBeforeStarting) {
  // The explicit length keeps the NUL in the string. Program arguments end at a NUL, so the child
  // would otherwise receive just "a".
  auto r = velko::system_launcher().spawn_detached({{"true", std::string("a\0b", 3)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "nul byte found in provided data");
}

TEST(Process, HungChildIsKilledAtTheBound) {
  auto start = std::chrono::steady_clock::now();
  auto r = velko::system_launcher().run_and_wait({{"sleep", "30"}}, 200ms);
  ASSERT_TRUE(r.has_value());
  // Reaching the bound is still a successful result, marked by timed_out.
  EXPECT_TRUE(r->timed_out);
  // Ten seconds leaves room for a slow machine yet stays below the 30 s sleep, so waiting for the
  // child would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, DetachedSpawnDoesNotWait) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(velko::system_launcher().spawn_detached({{"sleep", "3"}}).has_value());
  // The limit lies below the child's 3 s, so a launcher that waits for it cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
