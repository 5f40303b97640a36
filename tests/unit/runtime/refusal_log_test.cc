/*
 * Tests a limiter for log lines about refused calls. For each refusal, note says whether to write
 * a line and how many unwritten ones of the finished window to sum up first; flush yields that
 * same count when no further refusal arrives. Times are passed in, so whole minutes and hours are
 * tested without waiting.
 */
#include "runtime/refusal_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velko {
namespace {

using std::chrono::seconds;

struct Refusal {
  const char* origin;
  int at_seconds;
  RefusalLog::Step want;
};

struct Sequence {
  const char* label;
  std::vector<Refusal> refusals;
};

bool operator==(const RefusalLog::Step& a, const RefusalLog::Step& b) {
  return a.summary == b.summary && a.line == b.line;
}

// Limits small enough to see every edge: 2 lines per origin, 3 in all, per minute.
TEST(RefusalLog, WritesTheFirstFewPerOriginAndInAllThenOneSummaryPerWindow) {
  // A step is the summary count followed by whether this refusal gets a line.
  constexpr RefusalLog::Step kLine{0, true};
  constexpr RefusalLog::Step kQuiet{0, false};
  // A refusal at or after the window's end opens the next window and takes its first line. With a
  // window from 30 s to 90 s, the refusals at 32 and 89 are quiet, the one at 90 reports those 2
  // and is written, 91 takes the second line and 92 is quiet again.
  const std::vector<Sequence> sequences = {
      {"under the limits every refusal gets its line", {{"a", 0, kLine}, {"a", 1, kLine}, {"b", 2, kLine}}},
      {"one origin gets two lines a minute",
       {{"a", 0, kLine}, {"a", 1, kLine}, {"a", 2, kQuiet}, {"a", 59, kQuiet}, {"a", 60, {2, true}}}},
      {"another origin still gets its lines while the first is quiet",
       {{"a", 0, kLine}, {"a", 0, kLine}, {"a", 0, kQuiet}, {"b", 1, kLine}, {"b", 1, kQuiet}}},
      {"rotating origins stop at the overall limit",
       {{"a", 0, kLine},
        {"b", 0, kLine},
        {"c", 0, kLine},
        {"d", 0, kQuiet},
        {"e", 0, kQuiet},
        {"f", 61, {2, true}}}},
      {"the window starts at the first refusal, not at a round minute",
       {{"a", 30, kLine},
        {"a", 31, kLine},
        {"a", 32, kQuiet},
        {"a", 89, kQuiet},
        {"a", 90, {2, true}},
        {"a", 91, kLine},
        {"a", 92, kQuiet}}},
      {"a window without quiet refusals ends without a summary",
       {{"a", 0, kLine}, {"a", 100, kLine}, {"a", 101, kLine}, {"a", 102, kQuiet}}},
      {"a long pause starts afresh",
       {{"a", 0, kLine}, {"a", 0, kLine}, {"a", 0, kQuiet}, {"a", 3600, {1, true}}}},
  };
  const auto start = RefusalLog::Clock::time_point{} + std::chrono::hours(1);
  for (const auto& sequence : sequences) {
    // Limits are lines per origin, lines in all, and window length; a fresh log per sequence keeps
    // counts from leaking into the next.
    RefusalLog log(RefusalLog::Limits{2, 3, seconds(60)});
    for (std::size_t i = 0; i < sequence.refusals.size(); ++i) {
      const Refusal& r = sequence.refusals[i];
      const auto got = log.note(r.origin, start + seconds(r.at_seconds));
      EXPECT_TRUE(got == r.want) << sequence.label << ", refusal " << i << ": summary " << got.summary
                                 << " line " << got.line;
    }
  }
}

TEST(RefusalLog, FlushWritesTheSummaryOnceTheWindowIsOverAndOnlyThen) {
  const auto start = RefusalLog::Clock::time_point{} + std::chrono::hours(1);
  RefusalLog log(RefusalLog::Limits{1, 50, seconds(60)});
  // Without a refusal there is no window yet, and flushing is harmless.
  EXPECT_EQ(log.flush(start), 0U);
  EXPECT_TRUE(log.note("a", start).line);
  EXPECT_FALSE(log.note("a", start + seconds(1)).line);
  EXPECT_FALSE(log.note("a", start + seconds(2)).line);
  EXPECT_EQ(log.quiet(), 2U);
  EXPECT_EQ(log.window_end(), start + seconds(60));
  EXPECT_EQ(log.flush(start + seconds(59)), 0U);
  // The end time already counts as over, and the flush clears the count, so the next one returns
  // 0.
  EXPECT_EQ(log.flush(start + seconds(60)), 2U);
  EXPECT_EQ(log.flush(start + seconds(61)), 0U);
  // The next refusal opens a new window with fresh counts and no summary left over.
  const auto next = log.note("a", start + seconds(62));
  EXPECT_TRUE(next.line);
  EXPECT_EQ(next.summary, 0U);
}

TEST(RefusalLog, AHundredThousandRefusalsFromRotatingOriginsWriteAtMostTheLimitsPerMinute) {
  const auto start = RefusalLog::Clock::time_point{} + std::chrono::hours(1);
  RefusalLog log;  // The shell's limits: 10 per origin, 50 in all, per minute.
  std::size_t lines = 0;
  std::uint64_t summarised = 0;
  std::size_t summaries = 0;
  for (int i = 0; i < 100000; ++i) {
    // Ten calls a second for 10,000 s, from a new subdomain every third call.
    const auto now = start + std::chrono::milliseconds(i * 100);
    // An origin appears three times at most, below its own limit of 10, so only the overall limit
    // of 50 can hold the lines back.
    const auto step = log.note("https://s" + std::to_string(i / 3) + ".example.test", now);
    lines += step.line ? 1 : 0;
    summaries += step.summary ? 1 : 0;
    summarised += step.summary;
  }
  // The last window has no later refusal to report its quiet ones, so without this flush the sum
  // below would fall short.
  summarised += log.flush(start + std::chrono::hours(10));
  // 10000 / 60 is 166, plus one for the part minute left over: at most 167 windows and 8350 lines.
  const std::size_t minutes = 10000 / 60 + 1;
  EXPECT_LE(lines, 50 * minutes);
  EXPECT_LE(summaries, minutes);
  EXPECT_EQ(lines + summarised, 100000U) << "every refusal is either written or counted";
}

}  // namespace
}  // namespace velko
