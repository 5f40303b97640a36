/*
 * Exercises a registry that maps event names to the script handlers of web views. Each test fills
 * a fresh registry through listen and reads the grouping back through targets, where one target
 * holds the handler numbers of one view and document. The id that listen returns is what unlisten
 * takes, together with the view and event it was registered under.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/events.h"

namespace velko {
namespace {

TEST(ListenerRegistry, DeliversOnlyToListenersOfThatEvent) {
  ListenerRegistry registry;
  registry.listen(1, "velko://update-progress", 10);
  registry.listen(1, "other", 11);
  auto targets = registry.targets("velko://update-progress");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].view, 1u);
  EXPECT_EQ(targets[0].handlers, (std::vector<std::int64_t>{10}));
  // One letter short of the registered name: names match as a whole, so a prefix finds nothing.
  EXPECT_TRUE(registry.targets("velko://update-progres").empty());
}

TEST(ListenerRegistry, KeepsRegistrationOrderWithinAndAcrossViews) {
  ListenerRegistry registry;
  registry.listen(2, "e", 5);
  registry.listen(1, "e", 7);
  registry.listen(2, "e", 3);
  auto targets = registry.targets("e");
  // View 2 leads because it registered first, not because of its number, and its later handler 3
  // joins the existing target behind 5.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].view, 2u);
  EXPECT_EQ(targets[0].handlers, (std::vector<std::int64_t>{5, 3}));
  EXPECT_EQ(targets[1].view, 1u);
  EXPECT_EQ(targets[1].handlers, (std::vector<std::int64_t>{7}));
}

TEST(ListenerRegistry, ListenersOfTwoDocumentsOfOneViewGetSeparateTargets) {
  // A late listen of the document before must not hand its handler numbers to the one after.
  ListenerRegistry registry;
  registry.listen(1, "e", 1, 7);
  registry.listen(1, "e", 1, 8);
  // Handler 1 now exists in documents 7 and 8 of the same view, so the document number alone tells
  // the two apart.
  registry.listen(1, "e", 2, 7);
  auto targets = registry.targets("e");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ((std::pair{targets[0].view, targets[0].document}), (std::pair{WebViewId{1}, std::uint64_t{7}}));
  EXPECT_EQ(targets[0].handlers, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ((std::pair{targets[1].view, targets[1].document}), (std::pair{WebViewId{1}, std::uint64_t{8}}));
  EXPECT_EQ(targets[1].handlers, (std::vector<std::int64_t>{1}));
}

TEST(ListenerRegistry, IdsAreUniqueSoUnlistenRemovesExactlyOne) {
  ListenerRegistry registry;
  auto a = registry.listen(1, "e", 1);
  auto b = registry.listen(1, "e", 1);
  EXPECT_NE(a, b);
  EXPECT_TRUE(registry.unlisten(1, "e", a));
  // The id is spent after the first removal, and trying it again must not take b's equal-looking
  // entry instead.
  EXPECT_FALSE(registry.unlisten(1, "e", a));
  auto targets = registry.targets("e");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].handlers.size(), 1u);
}

TEST(ListenerRegistry, AViewCannotUnlistenAnotherViewsListener) {
  ListenerRegistry registry;
  auto id = registry.listen(1, "e", 1);
  // The id is right in both calls; a wrong view or a wrong event is enough to refuse.
  EXPECT_FALSE(registry.unlisten(2, "e", id));
  EXPECT_FALSE(registry.unlisten(1, "f", id));
  EXPECT_EQ(registry.size(), 1u);
}

TEST(ListenerRegistry, DroppingAViewForgetsOnlyItsListeners) {
  ListenerRegistry registry;
  registry.listen(1, "e", 1);
  registry.listen(2, "e", 2);
  registry.listen(1, "f", 3);
  registry.drop_view(1);
  EXPECT_EQ(registry.size(), 1u);
  auto targets = registry.targets("e");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].view, 2u);
  EXPECT_TRUE(registry.targets("f").empty());
}

}  // namespace
}  // namespace velko
