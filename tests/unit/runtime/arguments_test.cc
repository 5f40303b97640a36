/*
 * Checks how a command's arguments are read from a call body and what the caller is told when that
 * fails. A body, either JSON text or raw bytes, is wrapped in one reader, which is then asked for
 * keys by name and answers each with a value or an error message. The messages are compared in
 * full where possible, because the caller receives them as text.
 */
#include "runtime/arguments.h"

#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velko {
namespace {

// Repeated word for word inside the expected messages below, so the two must change together.
constexpr const char* kCommand = "core:event|listen";

// Folds both outcomes into one string so that a single table column can hold either; the "ok "
// prefix keeps a number apart from an error text.
std::string failure_of(const Result<std::int64_t, CommandError>& result) {
  return result ? std::string("ok ") + std::to_string(*result) : result.error().message;
}

// The runtime's commands read their arguments with the same reader and the same messages as the
// shell's own; these are the readings only they use.
TEST(Arguments, RequiredIntegerTakesTheSigned64BitRange) {
  // The limits are exact: 9223372036854775807 is accepted and one more is an invalid value, still
  // an integer but out of range. Nothing is converted, so 1.5 and "7" are invalid types. A null is
  // reported as a wrong type, whereas an absent key is reported as missing, and so is any key
  // asked of an array body.
  struct Case {
    const char* body;
    std::string answer;
  } cases[] = {
      {R"({"handler":7})", "ok 7"},
      {R"({"handler":-7})", "ok -7"},
      {R"({"handler":9223372036854775807})", "ok 9223372036854775807"},
      {R"({"handler":-9223372036854775808})", "ok -9223372036854775808"},
      {R"({"handler":9223372036854775808})",
       "invalid args `handler` for command `core:event|listen`: invalid value: integer "
       "`9223372036854775808`, "
       "expected a signed 64-bit integer"},
      {R"({"handler":1.5})",
       "invalid args `handler` for command `core:event|listen`: invalid type: floating point `1.5`, expected "
       "a "
       "signed 64-bit integer"},
      {R"({"handler":"7"})",
       "invalid args `handler` for command `core:event|listen`: invalid type: string \"7\", expected a "
       "signed "
       "64-bit integer"},
      {R"({"handler":null})",
       "invalid args `handler` for command `core:event|listen`: invalid type: null, expected a signed 64-bit "
       "integer"},
      {R"({})",
       "invalid args `handler` for command `core:event|listen`: command core:event|listen missing required "
       "key "
       "handler"},
      {R"([7])",
       "invalid args `handler` for command `core:event|listen`: command core:event|listen missing required "
       "key "
       "handler"},
  };
  for (const Case& c : cases) {
    const CallBody body = JsonBody{c.body};
    Arguments args(kCommand, body);
    EXPECT_EQ(failure_of(args.required_integer("handler")), c.answer) << c.body;
  }
}

// A missing key, an explicit null and an empty body all give null and no error, so a command that
// reads this way cannot tell them apart.
TEST(Arguments, AnyValueIsTheValueAsSentOrNull) {
  struct Case {
    const char* body;
    Json value;
  } cases[] = {
      {R"({"payload":{"b":1,"a":[true,null]}})", Json::parse(R"({"b":1,"a":[true,null]})")},
      {R"({"payload":"x"})", Json("x")},
      {R"({"payload":null})", Json(nullptr)},
      {R"({"event":"e"})", Json(nullptr)},
      {"", Json(nullptr)},
  };
  for (const Case& c : cases) {
    const CallBody body = JsonBody{c.body};
    Arguments args(kCommand, body);
    auto value = args.any_value("payload");
    ASSERT_TRUE(value.has_value()) << c.body;
    EXPECT_EQ(*value, c.value) << c.body;
    // In the first row `b` is sent before `a`; the texts differ if the reader hands the members
    // back in another order than the parsed value has.
    EXPECT_EQ(to_json_text(*value), to_json_text(c.value)) << "members keep their order: " << c.body;
  }
}

TEST(Arguments, TheBodyIsReadOnceAndItsFailureAnswersEveryKey) {
  // Bytes have no keys, so even any_value fails here, though it would answer null for a key that
  // JSON lacks.
  const CallBody bytes = RawBytes{"\x01"};
  Arguments raw(kCommand, bytes);
  EXPECT_EQ(
      raw.any_value("payload").error().message,
      "invalid args `payload` for command `core:event|listen`: command core:event|listen expected a value "
      "for key payload but the IPC call used a bytes payload");

  const CallBody malformed = JsonBody{R"({"event":)"};
  Arguments broken(kCommand, malformed);
  // Both keys are asked of the same reader. `event` does appear in the cut-off text, yet it fails
  // like the other, because the body is rejected as a whole. Only the start of the message is
  // compared, which leaves the parser's own detail open.
  for (const char* key : {"event", "handler"}) {
    auto failure = broken.required_string(key);
    ASSERT_FALSE(failure.has_value());
    EXPECT_TRUE(failure.error().message.starts_with(std::string("invalid args `") + key +
                                                    "` for command `core:event|listen`: malformed JSON body"))
        << failure.error().message;
  }

  const CallBody text = JsonBody{R"({"event":"e","target":"main"})"};
  Arguments args(kCommand, text);
  // Reading one key must leave the others available, although the body itself is read once.
  auto event = args.required_string("event");
  auto target = args.required_string("target");
  ASSERT_TRUE(event.has_value() && target.has_value());
  EXPECT_EQ(*event, "e");
  EXPECT_EQ(*target, "main");
}

}  // namespace
}  // namespace velko
