/*
 * Checks the logic behind a web view's keyboard, mouse and wheel controls, without a window. Key
 * and button events map to a ViewAction; zoom levels move along the kZoomSteps table, are stored
 * as text and are shown as whole percent. WheelZoom and FindPosition are the two stateful helpers:
 * the first carries part of a wheel step between events, the second tracks the current match of a
 * search. The zoom tests all lean on the table being sorted and containing 1.0.
 */
#include "window/view_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace velko {
namespace {

using key_mod::kAlt;
using key_mod::kControl;
using key_mod::kShift;
using key_mod::kSuper;

// Modifiers have to match as an exact set, so Alt+Shift+Left and Control+Super+R do nothing. Shift
// is tolerated with plus and underscore because many layouts need it to type them. Letters match
// in either case, since Caps Lock gives "R" without Shift. In these rows the loading flag changes
// the outcome only for Escape; Control+F works during a load as well.
TEST(ViewKeys, KeyTableGivesEachShortcutItsActionAndNothingElse) {
  struct Case {
    const char* key;
    unsigned mods;
    bool loading;
    ViewAction want;
  } cases[] = {
      {"F5", 0, false, ViewAction::reload},
      {"F5", kShift, false, ViewAction::reload_bypass_cache},
      {"F5", kControl, false, ViewAction::reload_bypass_cache},
      {"r", kControl, false, ViewAction::reload},
      {"R", kControl, false, ViewAction::reload},
      {"R", kControl | kShift, false, ViewAction::reload_bypass_cache},
      {"r", 0, false, ViewAction::none},  // typing an r in a field
      {"r", kAlt, false, ViewAction::none},
      {"r", kControl | kAlt, false, ViewAction::none},
      {"plus", kControl | kShift, false, ViewAction::zoom_in},
      {"plus", kControl, false, ViewAction::zoom_in},
      {"equal", kControl, false, ViewAction::zoom_in},
      {"KP_Add", kControl, false, ViewAction::zoom_in},
      {"plus", 0, false, ViewAction::none},
      {"minus", kControl, false, ViewAction::zoom_out},
      {"underscore", kControl | kShift, false, ViewAction::zoom_out},
      {"KP_Subtract", kControl, false, ViewAction::zoom_out},
      {"minus", 0, false, ViewAction::none},
      {"0", kControl, false, ViewAction::zoom_reset},
      {"KP_0", kControl, false, ViewAction::zoom_reset},
      {"0", 0, false, ViewAction::none},
      {"Left", kAlt, false, ViewAction::back},
      {"Right", kAlt, false, ViewAction::forward},
      {"Left", 0, false, ViewAction::none},  // the caret in a field
      {"Left", kControl, false, ViewAction::none},
      {"Left", kAlt | kShift, false, ViewAction::none},
      {"XF86Back", 0, false, ViewAction::back},
      {"XF86Forward", 0, false, ViewAction::forward},
      {"Escape", 0, true, ViewAction::stop},
      {"Escape", 0, false, ViewAction::none},  // the page's own Escape: dialogs, menus
      {"Escape", kShift, true, ViewAction::none},
      {"F5", kSuper, false, ViewAction::none},
      {"r", kControl | kSuper, false, ViewAction::none},
      {"", kControl, false, ViewAction::none},
      {"F6", 0, false, ViewAction::none},
      {"f", kControl, false, ViewAction::find},
      {"F", kControl, true, ViewAction::find},
      {"f", 0, false, ViewAction::none},  // typing an f
      {"f", kControl | kShift, false, ViewAction::none},
      {"g", kControl, false, ViewAction::find_next},
      {"G", kControl | kShift, false, ViewAction::find_previous},
      {"g", kControl | kAlt, false, ViewAction::none},
      {"F3", 0, false, ViewAction::find_next},
      {"F3", kShift, false, ViewAction::find_previous},
      {"p", kControl, false, ViewAction::print},
      {"p", kControl | kShift, false, ViewAction::none},
      {"p", 0, false, ViewAction::none},
      {"p", kControl | kSuper, false, ViewAction::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_for_key(c.key, c.mods, c.loading), c.want)
        << c.key << " mods " << c.mods << " loading " << c.loading;
  }
}

TEST(ViewKeys, MouseButtonsEightAndNineGoBackAndForwardOthersAreThePages) {
  EXPECT_EQ(action_for_button(8), ViewAction::back);
  EXPECT_EQ(action_for_button(9), ViewAction::forward);
  for (unsigned button : {1U, 2U, 3U, 4U, 5U, 10U}) EXPECT_EQ(action_for_button(button), ViewAction::none);
}

// Strictly rising order rules out duplicates, on which stepping could get stuck. 1.0 has to be an
// exact entry so that stepping can return to the unzoomed size.
TEST(ViewKeys, ZoomStepsRunFromThirtyToThreeHundredPercentThroughOneHundred) {
  EXPECT_DOUBLE_EQ(kZoomSteps.front(), 0.30);
  EXPECT_DOUBLE_EQ(kZoomSteps.back(), 3.00);
  EXPECT_NE(std::find(kZoomSteps.begin(), kZoomSteps.end(), 1.0), kZoomSteps.end());
  for (std::size_t i = 1; i < kZoomSteps.size(); ++i) EXPECT_LT(kZoomSteps[i - 1], kZoomSteps[i]);
}

// A level within rounding distance of a step counts as being on it. Going up from 1.0999 therefore
// gives 1.25; a plain search for the next larger entry would give 1.10 and the key press would
// seem to do nothing. Levels outside the table come back to its nearest end: 9.0 going down gives
// 3.00.
TEST(ViewKeys, NextZoomMovesOneStepAndStopsAtTheEnds) {
  struct Case {
    double level;
    bool larger;
    double want;
  } cases[] = {
      {1.00, true, 1.10},    {1.00, false, 0.90}, {0.90, true, 1.00}, {1.10, false, 1.00},
      {3.00, true, 3.00},    {0.30, false, 0.30}, {2.50, true, 3.00}, {0.50, false, 0.30},
      {1.05, true, 1.10},    {1.05, false, 1.00},  // between steps: the next one each way
      {1.0999, true, 1.25},                        // the engine's rounding of 1.10
      {0.6699, false, 0.50}, {9.0, false, 3.00},  {0.01, true, 0.30},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom(c.level, c.larger), c.want) << c.level << (c.larger ? " in" : " out");
  }
}

TEST(ViewKeys, EveryStepIsReachedFromHundredPercentByKeysAlone) {
  // Walk down to the lowest step first, so that the loop below can climb through the whole table
  // and compare every entry on the way.
  double level = 1.0;
  while (level > kZoomSteps.front()) level = next_zoom(level, false);
  for (double step : kZoomSteps) {
    EXPECT_DOUBLE_EQ(level, step);
    level = next_zoom(level, true);
  }
}

// Text in range snaps to the nearest step, so 1.26 reads as 1.25. Out-of-range numbers are
// refused, not clamped: "50" gives no value, although next_zoom accepts 9.0. The whole text must
// be a number apart from one optional newline at the end, which excludes "1.5x", a leading blank
// and a decimal comma.
TEST(ViewKeys, StoredLevelIsReadBackSnappedAndNonsenseIsRefused) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"1.25\n", 1.25},      {"1.25", 1.25},         {"0.30\n", 0.30},        {"3.00\n", 3.00},
      {"1.26\n", 1.25},      {"0.67", 0.67},         {"0.666667\n", 0.67},    {"1\n", 1.0},
      {"", std::nullopt},    {"\n", std::nullopt},   {"abc", std::nullopt},   {"1.5x", std::nullopt},
      {"-1", std::nullopt},  {"0", std::nullopt},    {"50", std::nullopt},    {"nan", std::nullopt},
      {"inf", std::nullopt}, {"1,25", std::nullopt}, {" 1.25", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_zoom_level(c.text), c.want) << '"' << c.text << '"';
}

// The comparison is exact, not approximate: two decimals are enough because parsing snaps back to
// the table's own value.
TEST(ViewKeys, EveryStepSurvivesTheFileRoundTrip) {
  for (double step : kZoomSteps) {
    const std::string text = format_zoom_level(step);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(parse_zoom_level(text), step) << text;
  }
  EXPECT_EQ(format_zoom_level(1.25), "1.25\n");
}

TEST(ViewKeys, WheelZoomMakesWholeStepsFromNotchesAndTouchpadDeltas) {
  struct Case {
    std::vector<double> deltas;
    int want;  // sum of the steps returned
  } cases[] = {
      {{-1.0}, 1},
      {{1.0}, -1},
      {{-1.0, -1.0, -1.0}, 3},
      {{-0.3, -0.3, -0.3}, 0},
      {{-0.3, -0.3, -0.3, -0.3}, 1},
      {{-0.6, 0.6}, 0},  // a change of direction drops the part step
      {{-0.6, 0.6, 0.6}, 1 * -1},
      {{-2.5}, 2},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, because a leftover part step would leak into the next one.
    WheelZoom wheel;
    int steps = 0;
    for (double d : c.deltas) steps += wheel.add(d);
    EXPECT_EQ(steps, c.want) << c.deltas.size() << " deltas starting " << c.deltas.front();
  }
}

// The percentage is rounded, not cut off: 1.249 shows as 125.
TEST(ViewKeys, ZoomPercentIsTheLevelInWholePercent) {
  const std::pair<double, int> cases[] = {{1.0, 100}, {1.25, 125}, {0.67, 67}, {0.3, 30},
                                          {3.0, 300}, {1.1, 110},  {0.9, 90},  {1.249, 125}};
  for (const auto& [level, want] : cases) EXPECT_EQ(zoom_percent(level), want) << level;
  // NaN needs its own answer, as converting it to an int is undefined behaviour in C++.
  EXPECT_EQ(zoom_percent(std::nan("")), 100);
}

// Positions count from 1, and 0 means there is no match. With three matches, "npp" runs 1, 2, 1,
// 3, wrapping backwards past the first. With no matches, moving has to leave the position at 0.
TEST(ViewKeys, FindPositionCountsMovesAndWrapsAtBothEnds) {
  struct Case {
    unsigned count;
    std::string moves;  // n: next, p: previous
    unsigned want;
  } cases[] = {
      {3, "", 1},   {3, "n", 2},   {3, "nn", 3}, {3, "nnn", 1}, {3, "p", 3},
      {3, "pp", 2}, {3, "npp", 3}, {1, "n", 1},  {1, "p", 1},   {0, "np", 0},
  };
  for (const auto& c : cases) {
    FindPosition position;
    position.found(c.count);
    for (char m : c.moves) position.moved(m == 'n');
    EXPECT_EQ(position.current(), c.want) << c.count << " " << c.moves;
    EXPECT_EQ(position.count(), c.count);
  }
  FindPosition position;
  position.found(4);
  position.moved(true);
  // The position was 2, which would still be valid among two matches, so this tells a restart from
  // mere clamping.
  position.found(2);  // a new text starts at its first match
  EXPECT_EQ(position.current(), 1U);
  position.reset();
  EXPECT_EQ(position.current(), 0U);
  // After a reset there are no matches to move through, so a late move must not bring a position
  // back.
  position.moved(true);
  EXPECT_EQ(position.current(), 0U);
}

}  // namespace
}  // namespace velko
