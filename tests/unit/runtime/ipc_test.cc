/*
 * Pins the texts exchanged between a page and the shell: the letters that mark a request body, the
 * tagged answer to a command, and the JSON message that carries an event to its handlers. It also
 * checks which origins count as local, and scans the page script's source for calls that would
 * bypass the post function handed to it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/ipc.h"

namespace velko::ipc {
namespace {

// A file that cannot be opened gives an empty string and no error, so a caller must first assert
// that some expected text is there.
std::string read_source(const std::string& name) {
  std::ifstream in(std::string(VELKO_TEST_SOURCE_DIR) + "/../src/gtk/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageScript, HasNoWayOutButTheModulesPostFunction) {
  // The page API must not reach anything the page's policy governs.
  std::string script = read_source("extension/page_api.js");
  // This has to stop the test: an empty or wrong file would pass every absence check below.
  ASSERT_NE(script.find("(function (post) {"), std::string::npos) << "the module calls the script with post";
  EXPECT_NE(script.find("__VELKO_SHELL__"), std::string::npos);
  for (const char* way : {"fetch(", "XMLHttpRequest", "sendBeacon", "WebSocket", "postMessage",
                          "messageHandlers", "velko-ipc:"}) {
    EXPECT_EQ(script.find(way), std::string::npos) << way;
  }
}

TEST(BodyKind, OnlyTheTwoLettersThePageApiSends) {
  EXPECT_EQ(parse_body_kind("j"), BodyKind::json);
  EXPECT_EQ(parse_body_kind("b"), BodyKind::bytes);
  // The match is exact in case and length, so "J", "json" and "j " all yield no kind.
  for (const char* other : {"", "J", "B", "json", "bytes", "j ", "x"}) {
    EXPECT_FALSE(parse_body_kind(other).has_value()) << other;
  }
}

TEST(AnswerText, ResultsAreTaggedJsonAndRejectionsKeepTheirTextExactly) {
  // The first character is the tag: 1 is followed by JSON, 0 by the bare error text, so an empty
  // error is just "0". The message with a NUL is built with its length, 30 bytes and 31 with the
  // tag, because a plain literal would end at the NUL.
  struct Case {
    CommandResult result;
    std::string text;
  } cases[] = {
      {Json(true), "1true"},
      {Json(nullptr), "1null"},
      {Json(5), "15"},
      {Json("/tmp/velko-update/a \"b\".deb"), "1\"/tmp/velko-update/a \\\"b\\\".deb\""},
      {CommandError{"no download in progress"}, "0no download in progress"},
      {CommandError{std::string("Command a\0b not allowed by ACL", 30)},
       std::string("0Command a\0b not allowed by ACL", 31)},
      {CommandError{""}, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_text(c.result), c.text);
}

struct OriginCase {
  const char* name;
  std::string header;
  bool local;
};

// Printed as the row's name, so the test's listed name stays the same from build to build.
// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

// Only the exact origin of the asset scheme counts as the shell's own page;
// look-alikes must stay remote so the remote rules judge them.
const OriginCase kOriginCases[] = {
    {"asset_scheme_origin_is_local", "velko://localhost", true},
    {"asset_origin_with_slash_is_remote", "velko://localhost/", false},
    {"asset_origin_other_host_is_remote", "velko://evil", false},
    {"upper_case_lookalike_is_remote", "VELKO://localhost", false},
    {"https_panel_is_remote", "https://app.velko.test", false},
    {"opaque_origin_is_remote", "null", false},
};

class OriginTable : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTable, ClassifiesTheEngineOrigin) {
  const OriginCase& c = GetParam();
  CallOrigin origin = classify_origin(c.header);
  EXPECT_EQ(origin.local, c.local);
  // The header text is kept unchanged for remote origins too, including "null".
  EXPECT_EQ(origin.origin, c.header);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which is why the rows carry their own names instead of using the header.
INSTANTIATE_TEST_SUITE_P(Origins, OriginTable, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Delivery, EventMessageIsOneJsonTextWithTheHandlersInTheListedOrder) {
  struct Case {
    std::string event;
    Json payload;
    std::vector<std::int64_t> handlers;
    const char* text;
  } cases[] = {
      {"velko://update-progress",
       Json{{"received", 5}, {"total", 10}, {"percent", 50}},
       {4, 2, 9},
       R"(["velko://update-progress",{"received":5,"total":10,"percent":50},[4,2,9]])"},
      {"e", Json(nullptr), {}, R"(["e",null,[]])"},
      // Page-chosen names and payloads stay data: quotes and brackets are escaped, never script.
      {"a\"]);x([", Json("</script>"), {-1, 123456789012}, R"(["a\"]);x([","</script>",[-1,123456789012]])"},
  };
  for (const Case& c : cases) {
    std::string text = event_message_text(c.event, c.payload, c.handlers);
    EXPECT_EQ(text, c.text);
    // The text comparison pins the exact bytes; parsing it back shows that an escaped name or
    // payload comes out as it went in.
    Json parsed = parse_json(text).value();
    EXPECT_EQ(parsed[0], Json(c.event));
    EXPECT_EQ(parsed[1], c.payload);
  }
}

}  // namespace
}  // namespace velko::ipc
