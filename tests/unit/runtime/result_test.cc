/*
 * Small checks of the value-or-error result, the JSON helpers and a store that holds one shared
 * object per type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/json.h"
#include "runtime/managed_store.h"
#include "runtime/result.h"

namespace velko {
namespace {

TEST(Result, HoldsValueOrErrorNeverBoth) {
  Result<int> ok = 5;
  Result<int> bad = CommandError{"no tts backend"};
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "no tts backend");
}

TEST(Json, WritesObjectsCompactInInsertionOrder) {
  Json payload;
  payload["received"] = 12;
  // The library's default object type sorts its keys and would put percent first, so this order
  // depends on an insertion-ordered one.
  payload["total"] = 10;
  payload["percent"] = 100;
  EXPECT_EQ(to_json_text(payload), R"({"received":12,"total":10,"percent":100})");
}

TEST(Json, ParseFailureIsAValueNotAnException) {
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  auto v = parse_json(R"({"text":"سلام"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["text"].get<std::string>(), "سلام");
}

TEST(ManagedStore, FirstRegistrationOfATypeWins) {
  ManagedStore store;
  EXPECT_TRUE(store.manage(std::make_shared<int>(1)));
  // The refused registration leaves the first object in place, and a type that was never
  // registered gives null.
  EXPECT_FALSE(store.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*store.get<int>(), 1);
  EXPECT_EQ(store.get<double>(), nullptr);
}

}  // namespace
}  // namespace velko
