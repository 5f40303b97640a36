#include "bridge/command_table.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/json.h"
#include "update/base64.h"

namespace velko {
namespace {

// Stands in for every body of the table at once: records the command's name
// and the values its inputs gave, by type, and answers a fixed value per name.
// A command added to the table reaches it with nothing to add here.
class FakeCommands {
 public:
  // Grows with each call and is not cleared, unlike texts, so an empty list proves that no body
  // ran.
  std::vector<std::string> calls;
  std::vector<std::string> texts;  // every string input, in table order
  std::optional<std::string> lang;
  float rate = 0;
  std::optional<std::uint64_t> total;
  // Address of the managed object the body received. Tests compare it with the object they stored,
  // which tells the same object from a copy.
  UpdateDownload* state = nullptr;
  AppHandle* app = nullptr;
  // Used as an address and not read through: it is compared with the memory of the call body to
  // tell a view into that body from a copied string.
  const char* text_at = nullptr;  // where the first string input lay
  // When set, it is returned after the inputs were recorded, so a failing call still appears in
  // calls.
  std::optional<CommandError> fail_with;
  std::function<void()> before;  // runs first, to make a nested call

  // Throws when the last body had no string input, so a test asking for text after such a call
  // fails instead of reading a stale value.
  const std::string& text() const { return texts.at(0); }

  // Works for any table entry because each value goes to the take overload that fits its type. The
  // comma fold runs from left to right, which keeps texts in table order.
  template <class C, class... Values>
  CommandAnswer operator()(const C& command, Values&&... values) {
    // Has to come before the recording. A nested call clears and refills texts itself, so the
    // outer call must record afterwards for its own values to be the ones left.
    if (before) before();
    calls.emplace_back(command.name);
    texts.clear();
    text_at = nullptr;
    (take(values), ...);
    if (fail_with) return CommandResult(*fail_with);
    return CommandResult(answer(command.name));
  }

 private:
  // Notes the address first, then copies the characters, since the view may end with the call
  // while texts is read after it.
  void take(std::string_view value) {
    if (!text_at) text_at = value.data();
    texts.emplace_back(value);
  }
  // Needed for overload choice: a std::string converts equally well to a string_view and to an
  // optional string, so without this exact match the call would be ambiguous.
  void take(const std::string& value) { take(std::string_view(value)); }
  void take(const std::optional<std::string>& value) { lang = value; }
  void take(float value) { rate = value; }
  void take(std::optional<std::uint64_t> value) { total = value; }
  void take(AppHandle& value) { app = &value; }
  void take(UpdateDownload& value) { state = &value; }

  // The answers of begin and chunk are derived from the input, so a wrong input shows in the
  // result too. A chunk answers the length of its text, not of the decoded bytes: "QUJD" gives 4.
  // Names without a line here answer null.
  Json answer(std::string_view name) const {
    if (name == "tts_available") return Json(true);
    if (name == "velko_update_begin") return Json("/tmp/velko-update/" + text());
    if (name == "velko_update_chunk") return Json(text().size());
    if (name == "velko_update_install") return Json("/tmp/velko-update/setup.deb");
    return Json(nullptr);
  }
};

// The answer of a dispatch whose bodies complete at once, as every fake here does.
std::optional<CommandResult> settled(std::optional<CommandAnswer> answer) {
  // No answer means that no table entry took the name. That is kept apart from a command that was
  // found and failed.
  if (!answer) return std::nullopt;
  return settle_now(std::move(*answer));
}

// Does nothing with events or exit requests; the tests use it for its address and to fill the
// context.
class FakeApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) {}
  void request_exit(int) {}
  void request_exit_after(int, std::chrono::milliseconds) {}
};

struct Harness {
  std::shared_ptr<FakeCommands> bodies = std::make_shared<FakeCommands>();
  std::shared_ptr<UpdateDownload> download = std::make_shared<UpdateDownload>();
  FakeApp app;
  ManagedStore store;
  ShellContext ctx{app, store};
  CommandDispatch dispatch = make_stand_in_dispatch(bodies);

  // Without the managed download, the update commands would fail with "state not managed:
  // UpdateDownload" before reaching a body.
  Harness() { store.manage(download); }

  // Calls as a local page in window "main". The result has three states: no value for an unhandled
  // name, otherwise a value or an error.
  std::optional<CommandResult> call(std::string name, CallBody body) {
    CommandCall c{std::move(name), std::move(body), "main", "main", CallOrigin{true, ""}};
    return settled(dispatch(c, ctx));
  }
};

// The text is wrapped as it is and not parsed here, so malformed JSON reaches the dispatch
// unchanged.
CallBody json(const char* text) { return JsonBody{text}; }
// The content is a C string and ends at its first NUL; a body that holds one has to be built with
// an explicit length.
CallBody bytes(const char* content) { return RawBytes{content}; }

// A name has to match byte for byte: there is no case folding, no trimming, and neither a prefix
// of a name nor a name with something added is accepted.
TEST(CommandTable, OnlyWholeExactNamesAreHandled) {
  struct Case {
    // A std::string rather than a C string, so that the row "tts_stop\0" built with length 9 keeps
    // its NUL as the ninth byte. As a C string it would shrink to the valid name "tts_stop".
    std::string name;
    bool handled;
  } cases[] = {
      {"tts_available", true},
      {"tts_speak", true},
      {"tts_stop", true},
      {"velko_update_begin", true},
      {"velko_update_chunk", true},
      {"velko_update_install", true},
      {"TTS_STOP", false},
      {"Tts_speak", false},
      {"velko_update_Begin", false},
      {"tts_stop ", false},
      {" tts_stop", false},
      {"tts_sto", false},
      {"tts_speak\n", false},
      {std::string("tts_stop\0", 9), false},
      {"velko_update_", false},
      {"velko_update_beginx", false},
      {"velko_update_chunks", false},
      {"velko_update_installer", false},
      {"velko_update_instal", false},
      {"tts_availablE", false},
      {"core:window|title", false},
      {"plugin:velko|tts_stop", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Harness h;
    // One body serves all six commands: "text" for speak, "filename" for begin and "data" for
    // chunk. A refused name can then not be mistaken for a missing argument.
    auto result = h.call(c.name, json(R"({"text":"hi","filename":"a.deb","data":"QQ=="})"));
    EXPECT_EQ(result.has_value(), c.handled) << "'" << c.name << "'";
    if (c.handled) {
      EXPECT_EQ(h.bodies->calls, std::vector<std::string>{c.name});
    } else {
      EXPECT_TRUE(h.bodies->calls.empty()) << "'" << c.name << "' reached a body";
    }
  }
}

// Compares the order as well as the names, so moving an entry in the list fails here.
TEST(CommandTable, TheListDeclaresTheSixCommandsInTableOrder) {
  const std::vector<std::string_view> names(kShellCommandNames.begin(), kShellCommandNames.end());
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"tts_available", "tts_speak", "tts_stop", "velko_update_begin",
                                           "velko_update_chunk", "velko_update_install"}));
}

TEST(CommandTable, EveryDeclaredCommandReachesItsOwnBody) {
  // Loops over the declared list, so a new command is covered without a new row. If it requires
  // another key, that key has to be added to the shared body below.
  for (std::string_view name : kShellCommandNames) {
    Harness h;
    auto result = h.call(std::string(name), json(R"({"text":"hi","filename":"a.deb","data":"QQ=="})"));
    ASSERT_TRUE(result.has_value() && result->has_value()) << name;
    EXPECT_EQ(h.bodies->calls, std::vector<std::string>{std::string(name)});
  }
}

// Inputs are read in table order and the first failure gives the answer: with "text":5 and
// "lang":7 the message is about text, and with a good text, "lang":7 and "rate":"x" it is about
// lang. An empty body, an array, a bare string or null counts as an object without the first key.
// An integer past the unsigned 64-bit range, 18446744073709551616, is described as a floating
// point value, and so are 2.0 and 1e3.
TEST(CommandTable, ArgumentFailuresAnswerExactMessagesAndSkipTheBody) {
  struct Case {
    const char* command;
    CallBody body;
    // Compared in full, backticks and escaped quotes included.
    const char* message;
  } cases[] = {
      {"tts_speak", json("{}"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json(""),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json(R"(["hi"])"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json(R"("hi")"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json("null"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json(R"({"Text":"hi"})"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json(R"({"lang":7})"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"tts_speak", json(R"({"text":null})"),
       "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
      {"tts_speak", json(R"({"text":5})"),
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {"tts_speak", json(R"({"text":5,"lang":7})"),
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {"tts_speak", json(R"({"text":-5})"),
       "invalid args `text` for command `tts_speak`: invalid type: integer `-5`, expected a string"},
      {"tts_speak", json(R"({"text":true})"),
       "invalid args `text` for command `tts_speak`: invalid type: boolean `true`, expected a string"},
      {"tts_speak", json(R"({"text":false})"),
       "invalid args `text` for command `tts_speak`: invalid type: boolean `false`, expected a string"},
      {"tts_speak", json(R"({"text":1.5})"),
       "invalid args `text` for command `tts_speak`: invalid type: floating point `1.5`, expected a string"},
      {"tts_speak", json(R"({"text":["hi"]})"),
       "invalid args `text` for command `tts_speak`: invalid type: a sequence, expected a string"},
      {"tts_speak", json(R"({"text":{"a":1}})"),
       "invalid args `text` for command `tts_speak`: invalid type: a map, expected a string"},
      {"tts_speak", json(R"({"text":"hi","lang":7})"),
       "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"},
      {"tts_speak", json(R"({"text":"hi","lang":7,"rate":"x"})"),
       "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"},
      {"tts_speak", json(R"({"text":"hi","rate":"fast"})"),
       "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected a 32-bit "
       "floating-point number"},
      {"tts_speak", json(R"({"text":"hi","rate":"say \"x\"\\"})"),
       "invalid args `rate` for command `tts_speak`: invalid type: string \"say \\\"x\\\"\\\\\", expected a "
       "32-bit floating-point number"},
      {"tts_speak", json(R"({"text":"hi","rate":true})"),
       "invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, expected a 32-bit "
       "floating-point number"},
      {"tts_speak", json(R"({"text":"hi","rate":[]})"),
       "invalid args `rate` for command `tts_speak`: invalid type: a sequence, expected a 32-bit "
       "floating-point number"},
      {"tts_speak", bytes("hello"),
       "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text but the "
       "IPC "
       "call used a bytes payload"},
      {"velko_update_begin", json("{}"),
       "invalid args `filename` for command `velko_update_begin`: command velko_update_begin missing "
       "required key "
       "filename"},
      {"velko_update_begin", json(R"({"total":-3})"),
       "invalid args `filename` for command `velko_update_begin`: command velko_update_begin missing "
       "required key "
       "filename"},
      {"velko_update_begin", json(R"({"filename":7})"),
       "invalid args `filename` for command `velko_update_begin`: invalid type: integer `7`, expected a "
       "string"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":-3})"),
       "invalid args `total` for command `velko_update_begin`: invalid value: integer `-3`, expected an "
       "unsigned "
       "64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":-1})"),
       "invalid args `total` for command `velko_update_begin`: invalid value: integer `-1`, expected an "
       "unsigned "
       "64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":-9223372036854775808})"),
       "invalid args `total` for command `velko_update_begin`: invalid value: integer "
       "`-9223372036854775808`, "
       "expected an unsigned 64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":1.5})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: floating point `1.5`, expected "
       "an "
       "unsigned 64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":1e3})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: floating point `1000.0`, "
       "expected an "
       "unsigned 64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":2.0})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: floating point `2.0`, expected "
       "an "
       "unsigned 64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":18446744073709551616})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: floating point "
       "`18446744073709551616.0`, expected an unsigned 64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":"5"})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: string \"5\", expected an "
       "unsigned "
       "64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":false})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: boolean `false`, expected an "
       "unsigned "
       "64-bit integer"},
      {"velko_update_begin", json(R"({"filename":"a.deb","total":{}})"),
       "invalid args `total` for command `velko_update_begin`: invalid type: a map, expected an unsigned "
       "64-bit "
       "integer"},
      {"velko_update_begin", bytes("\x01\x02"),
       "invalid args `filename` for command `velko_update_begin`: command velko_update_begin expected a "
       "value for "
       "key filename but the IPC call used a bytes payload"},
      {"velko_update_chunk", json("{}"),
       "invalid args `data` for command `velko_update_chunk`: command velko_update_chunk missing required "
       "key data"},
      {"velko_update_chunk", json(R"({"data":null})"),
       "invalid args `data` for command `velko_update_chunk`: invalid type: null, expected a string"},
      {"velko_update_chunk", json(R"({"data":12})"),
       "invalid args `data` for command `velko_update_chunk`: invalid type: integer `12`, expected a string"},
      {"velko_update_chunk", bytes("QUJD"),
       "invalid args `data` for command `velko_update_chunk`: command velko_update_chunk expected a value "
       "for key "
       "data but the IPC call used a bytes payload"},
  };
  // The rows are not const because each body is moved into its call; a row can therefore be used
  // just once.
  for (Case& c : cases) {
    Harness h;
    auto result = h.call(c.command, std::move(c.body));
    ASSERT_TRUE(result.has_value()) << c.message;
    ASSERT_FALSE(result->has_value()) << c.message;
    EXPECT_EQ(result->error().message, c.message);
    EXPECT_TRUE(h.bodies->calls.empty()) << "the body ran despite: " << c.message;
  }
}

// The closing brace is missing, so the fault lies in the body as a whole, yet it is reported
// against the command's first input. Only the start of the message is compared, which leaves room
// for details after it.
TEST(CommandTable, MalformedJsonBodyIsAnArgumentFailure) {
  Harness h;
  auto result = h.call("tts_speak", json(R"({"text":"hi")"));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(
      result->error().message.starts_with("invalid args `text` for command `tts_speak`: malformed JSON body"))
      << result->error().message;
  EXPECT_TRUE(h.bodies->calls.empty());
}

// A body must get one answer whatever else it holds, so each row runs as
// written and again with an integer beyond 64 bits under an unread key in
// front (once the case that took a body to a second reader).
std::string with_big_integer_first(const std::string& body) {
  std::string forced = body;
  // Looks for the first brace anywhere, not just at the start, so the row with a byte-order mark
  // gets its integer inside the object as well. A body without a brace comes back unchanged.
  const auto open = forced.find('{');
  // The number is 2 to the power of 64, one more than an unsigned 64-bit integer holds. The
  // inserted text ends in a comma, so the object must already have a key: "{}" would turn into
  // malformed JSON.
  if (open != std::string::npos) forced.insert(open + 1, R"("~":18446744073709551616,)");
  return forced;
}

// The object around the arrays is one more level, so a depth of 1022 makes 1023 nested containers,
// and the row with 1023 arrays makes 1024.
std::string nested_arrays(int depth) {
  return R"({"text":"deep","x":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
}

TEST(CommandTable, BothJsonReadersGiveEveryBodyTheSameAnswer) {
  constexpr const char* kMalformed = "invalid args `text` for command `tts_speak`: malformed JSON body";
  struct Case {
    const char* what;
    std::string body;
    // Also selects the branch of the checks below: a null here means that the call has to fail
    // with the message in the next field.
    const char* text;     // what is spoken, or nullptr when the call fails
    const char* message;  // the failure message, or its start for a malformed body
  } cases[] = {
      {"duplicated key: the first value wins", R"({"text":"first","text":"second"})", "first", nullptr},
      {"duplicate of another type is dropped", R"({"text":"first","text":5})", "first", nullptr},
      {"first value of a wrong type decides", R"({"text":5,"text":"second"})", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {"escaped spelling of the same key", R"({"te\u0078t":"first","text":"second"})", "first", nullptr},
      {"dropped duplicate holding an object", R"({"text":"a","text":{"text":"b","text":"c"},"lang":"de"})",
       "a", nullptr},
      {"duplicates inside another value stay there", R"({"o":{"text":"in","text":"in2"},"text":"out"})",
       "out", nullptr},
      {"a key seen in a sibling object is not a duplicate", R"({"o":{"lang":"x"},"lang":"de","text":"t"})",
       "t", nullptr},
      {"bytes after a NUL", std::string(R"({"text":"hi"})") + '\0' + "junk", nullptr, kMalformed},
      {"a lone NUL after the document", std::string(R"({"text":"hi"})") + '\0', nullptr, kMalformed},
      {"a NUL inside the document", std::string(R"({"text":"hi",)") + '\0' + R"("lang":"de"})", nullptr,
       kMalformed},
      {"a second document", R"({"text":"hi"}{"text":"b"})", nullptr, kMalformed},
      {"a word after the document", R"({"text":"hi"} x)", nullptr, kMalformed},
      {"a byte-order mark in front",
       "\xEF\xBB\xBF"
       R"({"text":"hi"})",
       nullptr, kMalformed},
      {"nesting as deep as allowed", nested_arrays(1022), "deep", nullptr},
      {"nesting one level too deep", nested_arrays(1023), nullptr, kMalformed},
  };
  for (const Case& c : cases) {
    for (const std::string& body : {c.body, with_big_integer_first(c.body)}) {
      // Used in the failure output, to tell which of the two variants of the row went wrong.
      const bool forced = body != c.body;
      Harness h;
      auto result = h.call("tts_speak", JsonBody{body});
      ASSERT_TRUE(result.has_value()) << c.what;
      if (c.text) {
        ASSERT_TRUE(result->has_value())
            << c.what << (forced ? " (second reader): " : ": ") << result->error().message;
        EXPECT_EQ(h.bodies->text(), c.text) << c.what << (forced ? " (second reader)" : "");
      } else {
        ASSERT_FALSE(result->has_value()) << c.what << (forced ? " (second reader)" : "");
        // A prefix check is enough for both kinds of row: the wrong-type message is given whole,
        // the malformed one by its start.
        EXPECT_TRUE(result->error().message.starts_with(c.message))
            << c.what << (forced ? " (second reader): " : ": ") << result->error().message;
        EXPECT_TRUE(h.bodies->calls.empty()) << c.what;
      }
    }
  }
}

// Null and a missing key mean the same: no language and a rate of 1.0. Integers are accepted as a
// rate, and a negative rate is handed on without clamping. Unknown keys are ignored, including
// "Text", which differs from the real key by its capital.
TEST(CommandTable, SpeakArgumentsAreConvertedAsStored) {
  struct Case {
    const char* body;
    const char* text;
    std::optional<std::string> lang;
    float rate;
  } cases[] = {
      {R"({"text":"hi"})", "hi", std::nullopt, 1.0f},
      {R"({"text":"hi","rate":null,"lang":null})", "hi", std::nullopt, 1.0f},
      {R"({"text":"hi","rate":2})", "hi", std::nullopt, 2.0f},
      {R"({"text":"hi","rate":0.75})", "hi", std::nullopt, 0.75f},
      {R"({"text":"hi","rate":-1})", "hi", std::nullopt, -1.0f},
      {R"({"text":"hi","rate":18446744073709551615})", "hi", std::nullopt, 18446744073709551615.0f},
      {R"({"text":"hi","lang":"de-DE"})", "hi", "de-DE", 1.0f},
      {R"({"text":"f\u00fcnf \"Minuten\"\n"})", "f\xc3\xbcnf \"Minuten\"\n", std::nullopt, 1.0f},
      {R"({"text":""})", "", std::nullopt, 1.0f},
      {R"({"text":"hi","volume":3,"Text":"no"})", "hi", std::nullopt, 1.0f},
      {R"(  {"rate":1.5,"text":"hi"}  )", "hi", std::nullopt, 1.5f},
  };
  for (const Case& c : cases) {
    Harness h;
    auto result = h.call("tts_speak", json(c.body));
    ASSERT_TRUE(result.has_value() && result->has_value()) << c.body;
    EXPECT_EQ(result->value(), Json(nullptr));
    ASSERT_EQ(h.bodies->calls, std::vector<std::string>{"tts_speak"});
    EXPECT_EQ(h.bodies->text(), c.text) << c.body;
    EXPECT_EQ(h.bodies->lang, c.lang) << c.body;
    // Compared without a tolerance: 0.75 and 1.5 have exact binary forms, and the largest integer
    // is expected to round to the same float as the literal.
    EXPECT_EQ(h.bodies->rate, c.rate) << c.body;
  }
}

// Totals above 9223372036854775807 no longer fit a signed 64-bit integer, so 9223372036854775808
// would turn negative or become a floating point value if it were read as signed on the way. Null
// counts as absent, and "-0" is accepted as 0 although other negative totals are refused.
TEST(CommandTable, UpdateBeginTakesTheFullUnsignedRange) {
  struct Case {
    const char* body;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {R"({"filename":"a.deb"})", std::nullopt},
      {R"({"filename":"a.deb","total":null})", std::nullopt},
      {R"({"filename":"a.deb","total":0})", 0},
      {R"({"filename":"a.deb","total":1048576})", 1048576},
      {R"({"filename":"a.deb","total":9223372036854775807})", 9223372036854775807ull},
      {R"({"filename":"a.deb","total":9223372036854775808})", 9223372036854775808ull},
      {R"({"filename":"a.deb","total":18446744073709551615})", std::numeric_limits<std::uint64_t>::max()},
      {R"({"filename":"a.deb","total":-0})", 0},
  };
  for (const Case& c : cases) {
    Harness h;
    auto result = h.call("velko_update_begin", json(c.body));
    ASSERT_TRUE(result.has_value() && result->has_value()) << c.body;
    EXPECT_EQ(result->value(), Json("/tmp/velko-update/a.deb"));
    EXPECT_EQ(h.bodies->text(), "a.deb");
    EXPECT_EQ(h.bodies->total, c.total) << c.body;
    EXPECT_EQ(h.bodies->state, h.download.get()) << "the managed state must be handed over";
  }
}

// Uses a piece of over a million characters to show that a long string arrives uncut, together
// with the two inputs that come from the shell and not from the page.
TEST(CommandTable, UpdateChunkHandsTheWholePieceAndTheShellInputs) {
  std::string piece;
  // 1048576 / 3 is 349525 in integer division, times 4 is 1398100 characters, and the two padding
  // signs make 1398102. The index wraps at 28, the length of the literal.
  for (int i = 0; i < (1 << 20) / 3 * 4; ++i) piece.push_back("ABCDEFGHabcdefgh0123456789+/"[i % 28]);
  piece += "==";
  Harness h;
  auto result = h.call("velko_update_chunk", JsonBody{"{\"data\":\"" + piece + "\"}"});
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ(result->value(), Json(piece.size()));
  EXPECT_EQ(h.bodies->text(), piece);
  EXPECT_EQ(h.bodies->state, h.download.get());
  EXPECT_EQ(h.bodies->app, &h.app);
}

// If ran is false and error is empty, the command was not handled at all; a refused call carries
// its message in error.
struct ChunkOutcome {
  bool ran = false;
  std::string data;
  std::string error;
  // True when the text handed to the body lies inside the call's own memory, which means that
  // nothing was copied or parsed into another buffer.
  bool from_body = false;
};

ChunkOutcome run_chunk(const std::string& text) {
  auto bodies = std::make_shared<FakeCommands>();
  FakeApp app;
  ManagedStore store;
  store.manage(std::make_shared<UpdateDownload>());
  ShellContext ctx{app, store};
  CommandDispatch dispatch = make_stand_in_dispatch(bodies);
  CommandCall call{"velko_update_chunk", JsonBody{text}, "main", "main", {}};
  // Taken from the call and not from the argument, because the call holds its own copy of the text
  // and it is that copy's addresses the body may see.
  const std::string_view held = std::get<JsonBody>(call.body).text;
  auto result = settled(dispatch(call, ctx));
  ChunkOutcome outcome;
  if (!result.has_value()) return outcome;
  outcome.ran = result->has_value();
  if (outcome.ran) {
    outcome.data = bodies->text();
    // Done while the call is still alive, since the address range means nothing once its body is
    // gone.
    outcome.from_body = bodies->text_at >= held.data() && bodies->text_at <= held.data() + held.size();
  } else {
    outcome.error = result->error().message;
  }
  return outcome;
}

struct PlainChunkCase {
  const char* name;
  std::string body;
  // True for a body of exactly the form {"data":"..."} whose string holds printable ASCII without
  // a quote or backslash.
  bool skips_the_reader;
};

// Printed as the row's name, so the test's listed name stays the same from build to build.
// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const PlainChunkCase& c, std::ostream* os) { *os << c.name; }

// Puts the data between the quotes without escaping it, so a caller can place raw control bytes or
// ready-made JSON escapes there.
std::string chunk_with(std::string_view data) { return "{\"data\":\"" + std::string(data) + "\"}"; }

// The range 0x20 to 0x7e has 95 characters; without the quote and the backslash, which mean
// something inside a JSON string, 93 remain.
std::string every_plain_byte() {
  std::string all;
  for (int c = 0x20; c <= 0x7e; ++c) {
    if (c != '"' && c != '\\') all.push_back(static_cast<char>(c));
  }
  return all;
}

// The rows marked false leave the plain form through an escape, another key, a space outside the
// string, a byte outside the printable range, or something wrong after the value or in its place.
// Being refused by the shortcut is not an error in itself: "escaped_slash" or "second_key_after"
// still succeed through the reader.
const PlainChunkCase kPlainChunkCases[] = {
    {"base64_piece", chunk_with("QUJDREVGR0hJSktM+/=="), true},
    {"empty_piece", chunk_with(""), true},
    {"every_printable_byte_but_quote_and_backslash", chunk_with(every_plain_byte()), true},
    {"escaped_quote", chunk_with("QU\\\"JD"), false},
    {"escaped_slash", chunk_with("QU\\/JD"), false},
    {"unicode_escape", chunk_with("QU\\u0041JD"), false},
    {"second_key_after", R"({"data":"QUJD","x":"y"})", false},
    {"second_key_before", R"({"x":"y","data":"QUJD"})", false},
    {"duplicate_key", R"({"data":"QUJD","data":"RUZH"})", false},
    {"space_before_the_value", R"({"data": "QUJD"})", false},
    {"space_at_the_end", chunk_with("QUJD") + " ", false},
    {"space_at_the_start", R"( {"data":"QUJD"})", false},
    {"raw_tab_in_the_string", chunk_with("QU\tJD"), false},
    {"raw_control_byte_in_the_string", chunk_with(std::string("QU\x01JD")), false},
    {"delete_byte_in_the_string", chunk_with("QU\x7fJD"), false},
    {"utf8_letter_in_the_string", chunk_with("QU\xc3\xa9JD"), false},
    {"broken_utf8_in_the_string", chunk_with("QU\xffJD"), false},
    {"trailing_garbage", chunk_with("QUJD") + "x\"}", false},
    {"trailing_object", chunk_with("QUJD") + "{\"data\":\"x\"}", false},
    {"quote_inside_closing_the_object_early", R"({"data":"QU"}{"data":"JD"})", false},
    {"unterminated", "{\"data\":\"QUJD", false},
    {"key_in_capitals", R"({"DATA":"QUJD"})", false},
    {"number_instead_of_a_string", R"({"data":12})", false},
};

// Adds nothing to the parameter; the state of a run is made inside run_chunk.
class PlainChunkTable : public ::testing::TestWithParam<PlainChunkCase> {};

// The shortcut for plain pieces must give exactly what the reader gives: the
// same piece or the same message. A leading space is harmless JSON that keeps
// the shortcut out, so the spaced body shows what the reader alone makes of it.
TEST_P(PlainChunkTable, ShortcutAgreesWithTheReader) {
  const PlainChunkCase& c = GetParam();
  ChunkOutcome direct = run_chunk(c.body);
  ChunkOutcome read = run_chunk(" " + c.body);
  // Empty data is exempt because the address of an empty string says nothing about where it came
  // from.
  EXPECT_FALSE(read.from_body && read.ran && !read.data.empty())
      << "the spaced body must go through the reader";
  EXPECT_EQ(direct.ran, read.ran);
  EXPECT_EQ(direct.data, read.data);
  EXPECT_EQ(direct.error, read.error);
  // Rows the shortcut takes must succeed with text inside the body. Other rows that succeed with
  // some text must have it elsewhere, and rows that fail have no text whose address could be
  // checked.
  if (c.skips_the_reader) {
    ASSERT_TRUE(direct.ran) << direct.error;
    EXPECT_TRUE(direct.from_body) << "a plain piece was copied or parsed instead of handed out of the body";
  } else if (direct.ran && !direct.data.empty()) {
    EXPECT_FALSE(direct.from_body) << "a body the shortcut must refuse was taken by it";
  }
}

// The row's name becomes part of the test's name, so names have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pieces, PlainChunkTable, ::testing::ValuesIn(kPlainChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The shortcut checks long pieces many bytes at a time; a single bad byte
// must be caught at every position of a block and in the tail after it.
TEST(PlainChunk, OneBadByteAnywhereInALongPieceKeepsTheShortcutOut) {
  // The string is 40 + 64 = 104 bytes long. Blocks of 16 or 32 bytes leave a tail of 8 and blocks
  // of 64 leave one of 40, so positions both inside a block and in the tail get covered.
  const std::string plain =
      std::string(40, 'Q') + "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The quote and the backslash end or alter a JSON string, 0x1f and 0x7f lie just outside the
  // printable range on either side, and 0x80 and 0xff have the top bit set, which a signed
  // comparison would take for negative. The NUL is built with a length, as a C string holding it
  // would be empty.
  const std::string bad_bytes[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\x7f", "\x80", "\xff"};
  for (const std::string& bad : bad_bytes) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string data = plain;
      // Replaces a byte instead of inserting one, so the length and the block borders stay the
      // same at each position.
      data.replace(at, 1, bad);
      const std::string body = chunk_with(data);
      ChunkOutcome direct = run_chunk(body);
      ChunkOutcome read = run_chunk(" " + body);
      const std::string where =
          "byte " + std::to_string(static_cast<unsigned char>(bad[0])) + " at " + std::to_string(at);
      // Whether the call succeeds is left to the comparison with the reader, because some of these
      // bytes, such as 0x7f, are legal in a JSON string.
      EXPECT_FALSE(direct.from_body) << where;
      EXPECT_EQ(direct.ran, read.ran) << where;
      EXPECT_EQ(direct.data, read.data) << where;
      EXPECT_EQ(direct.error, read.error) << where;
    }
  }
}

// What the chunk's input handed to a stand-in body: the text, and the bytes
// when the input decoded them on its own pass over the body.
struct HandedPiece {
  bool ran = false;
  std::string error;
  std::string text;
  // No value means the piece came as text alone; an empty string means the input did decode it and
  // the result had no bytes.
  std::optional<std::string> decoded;
};

class PieceBodies {
 public:
  HandedPiece seen;
  template <class C, class... Values>
  CommandAnswer operator()(const C&, Values&&... values) {
    (take(values), ...);
    return CommandResult(Json(nullptr));
  }

 private:
  void take(const UpdatePiece& piece) {
    // Copied, so the record can still be read when the call and its body are gone.
    seen.text = std::string(piece.text);
    if (piece.decoded) seen.decoded = std::string(piece.decoded->view());
  }
  // Swallows the inputs that are not the piece, such as the app and the download. For an
  // UpdatePiece both overloads fit equally well, and the one that is no template wins.
  template <class Other>
  void take(const Other&) {}
};

HandedPiece hand_piece(const CallBody& body) {
  auto bodies = std::make_shared<PieceBodies>();
  FakeApp app;
  ManagedStore store;
  store.manage(std::make_shared<UpdateDownload>());
  ShellContext ctx{app, store};
  CommandCall call{"velko_update_chunk", body, "main", "main", {}};
  auto result = settled(make_stand_in_dispatch(bodies)(call, ctx));
  HandedPiece out = bodies->seen;
  out.ran = result.has_value() && result->has_value();
  if (result.has_value() && !result->has_value()) out.error = result->error().message;
  return out;
}

// Runs the chunk entry's own body, the one the shell ships, behind the real
// matching and input reading; every other command only answers null.
class RealChunkBody {
 public:
  template <class C, class... Values>
  CommandAnswer operator()(const C& command, Values&&... values) {
    // This operator is compiled for the different table entries, and a body can be called with its
    // own entry's inputs only. The compile-time test removes the call where the types do not fit.
    if constexpr (std::is_invocable_v<decltype(command.body), Values...>) {
      // Other entries may pass the type test as well, so the name is checked at run time; without
      // it their real bodies would run too.
      if (command.name == "velko_update_chunk")
        return CommandAnswer(command.body(std::forward<Values>(values)...));
    }
    return CommandResult(Json(nullptr));
  }
};

// Keeps the payloads of the events in order and drops their names; exit requests have no effect.
class CountingApp : public AppHandle {
 public:
  // Stored as JSON text, so two traces can be compared as plain strings.
  void emit(std::string_view, const Json& payload) override { events.push_back(to_json_text(payload)); }
  void request_exit(int) override {}
  void request_exit_after(int, std::chrono::milliseconds) override {}
  std::vector<std::string> events;
};

// Everything a chunk call leaves behind that a page or the disk could see.
struct ChunkTrace {
  std::string answer;  // the value's JSON text, or the rejection's message
  // Kept beside the answer because a value's text and a rejection's message share that one field.
  bool rejected = false;
  // Stays empty when no download was begun, and also when the chunk wrote nothing.
  std::string file;
  std::vector<std::string> events;
  // Compares each field, so a field added to the trace takes part in the comparison by itself.
  bool operator==(const ChunkTrace&) const = default;
};

// One chunk call through the real dispatch and body, on a fresh state that
// has begun a download into a private $TMPDIR when `begun`.
class RealChunk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, which is why the path is built in a writable string
    // and stored only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-chunk-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Copied before the variable is changed, since the pointer from getenv may stop being valid
    // once setenv runs.
    if (const char* old = ::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    // The optional tells a variable that was unset from one that was set to an empty text, and
    // each is put back as it was.
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // With an error code remove_all reports a failure through it, so a leftover file does not
    // throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The order matters: the download is begun on the same state the dispatch will find, the call is
  // made, and the file is read last. The state, app and store are new for each run, so the answer
  // and the events belong to this one chunk.
  ChunkTrace run(const CallBody& body, bool begun) {
    auto state = std::make_shared<UpdateDownload>();
    CountingApp app;
    ManagedStore store;
    store.manage(state);
    ShellContext ctx{app, store};
    // The counter gives each run within a test its own file, so the second run of a compared pair
    // cannot pick up bytes the first one left.
    const std::string name = "piece-" + std::to_string(++runs_) + ".deb";
    std::string path;
    if (begun) {
      auto started = velko_update_begin(*state, name, std::nullopt);
      // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void, and
      // this one returns the trace.
      if (!started) ADD_FAILURE() << started.error().message;
      if (started) path = started->get<std::string>();
    }
    CommandCall call{"velko_update_chunk", body, "main", "main", {}};
    auto result = settled(make_stand_in_dispatch(std::make_shared<RealChunkBody>())(call, ctx));
    ChunkTrace trace;
    if (!result.has_value()) {
      ADD_FAILURE() << "the chunk was not answered";
      return trace;
    }
    trace.rejected = !result->has_value();
    trace.answer = trace.rejected ? result->error().message : to_json_text(result->value());
    // The state is still alive and the download unfinished at this point, so the bytes must have
    // reached the file by the time the chunk was answered.
    if (!path.empty()) {
      std::ifstream in(path, std::ios::binary);
      trace.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    trace.events = app.events;
    return trace;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_tmpdir_;
  int runs_ = 0;
};

// The answer a chunk body gives, from its rules alone.
enum class Expect { bytes, bad_base64, argument_error };

struct ChunkBodyCase {
  const char* name;
  std::string body;
  Expect expect;
  // True where the body has the plain form and its text also decodes. "QUI!" has the plain form
  // but is not valid Base64, so the input leaves it as text.
  bool decoded_by_the_input;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const ChunkBodyCase& c, std::ostream* os) { *os << c.name; }

std::string long_base64_piece() {
  std::string text;
  // 37 is odd, so 64 steps in a row visit each of the 64 letters once, and i / 64 shifts the
  // sequence for the next round. This way the letters meet changing neighbours.
  for (int i = 0; i < 5000; ++i)
    text.push_back(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37 + i / 64) % 64]);
  // 5000 letters are 1250 whole groups of four, so the padded group starts on a group border. The
  // text decodes to 1250 * 3 + 1 = 3751 bytes.
  return text + "QQ==";
}

// Two sets of rules meet here, and the JSON ones come first: a raw control byte is an argument
// error even behind the padding or after a bad Base64 byte. Past that, spaces are accepted, and a
// foreign byte is refused before the first "=" but tolerated after it: "QUI!" is bad Base64 while
// "QUI=!!! -_" gives bytes. Escapes are judged by the character they stand for.
const ChunkBodyCase kChunkBodyCases[] = {
    {"base64", chunk_with("QUJD"), Expect::bytes, true},
    {"long_base64_with_padding", chunk_with(long_base64_piece()), Expect::bytes, true},
    {"empty", chunk_with(""), Expect::bytes, true},
    {"spaces", chunk_with(" QUJ D "), Expect::bytes, true},
    {"plain_junk_after_padding", chunk_with("QUI=!!! -_"), Expect::bytes, true},
    {"values_after_padding", chunk_with("QUI=QUJD"), Expect::bytes, true},
    {"escaped_line_feed", chunk_with("QU\\nJD"), Expect::bytes, false},
    {"escaped_slash", chunk_with("QU\\/JD"), Expect::bytes, false},
    {"unicode_escape_of_a_value", chunk_with("\\u0051UJD"), Expect::bytes, false},
    {"escaped_quote_after_padding", chunk_with("QUI=\\\""), Expect::bytes, false},
    {"escaped_backslash_after_padding", chunk_with("QUI=\\\\"), Expect::bytes, false},
    {"escaped_quote_before_padding", chunk_with("QU\\\"JD"), Expect::bad_base64, false},
    {"raw_tab", chunk_with("QU\tJD"), Expect::argument_error, false},
    {"raw_line_feed", chunk_with("QUJD\n"), Expect::argument_error, false},
    {"raw_carriage_return", chunk_with("\rQUJD"), Expect::argument_error, false},
    {"raw_control_byte_after_padding", chunk_with("QUI=\x01"), Expect::argument_error, false},
    {"raw_tab_after_padding", chunk_with("QUJD=\t"), Expect::argument_error, false},
    {"raw_control_byte_after_a_bad_byte", chunk_with("QU!\x01"), Expect::argument_error, false},
    {"utf8_letter_after_padding", chunk_with("QUI=\xc3\xa9"), Expect::bytes, false},
    {"utf8_letter_before_padding", chunk_with("QUJD\xc3\xa9"), Expect::bad_base64, false},
    {"broken_utf8_after_padding", chunk_with("QUI=\xff"), Expect::argument_error, false},
    {"delete_byte", chunk_with("QU\x7fJD"), Expect::bad_base64, false},
    {"delete_byte_after_padding", chunk_with("QUI=\x7f"), Expect::bytes, false},
    {"plain_foreign_byte", chunk_with("QUI!"), Expect::bad_base64, false},
    {"url_safe_alphabet", chunk_with("QU-_"), Expect::bad_base64, false},
    {"key_in_capitals", R"({"DATA":"QUJD"})", Expect::argument_error, false},
    {"second_key_after", R"({"data":"QUJD","x":"y"})", Expect::bytes, false},
    {"second_key_before", R"({"x":"y","data":"QUJD"})", Expect::bytes, false},
    {"two_objects", R"({"data":"QU"}{"data":"JD"})", Expect::argument_error, false},
    {"escaped_quotes_spelling_a_second_key", chunk_with(R"(QUJD\",\"data\":\"QUJD)"), Expect::bad_base64,
     false},
    {"space_at_the_end", chunk_with("QUJD") + " ", Expect::bytes, false},
    {"array", R"(["QUJD"])", Expect::argument_error, false},
    {"bare_string", R"("QUJD")", Expect::argument_error, false},
    {"number", R"({"data":12})", Expect::argument_error, false},
    {"object_value", R"({"data":{"data":"QUJD"}})", Expect::argument_error, false},
    {"unterminated", "{\"data\":\"QUJD", Expect::argument_error, false},
};

// RealChunk is already a Test, so the parameter comes from WithParamInterface; TestWithParam would
// bring in a second Test base.
class ChunkBodyTable : public RealChunk, public ::testing::WithParamInterface<ChunkBodyCase> {};

// The input's own decode must hand over exactly the bytes the reader and the
// decoder would make, and only for a body it may take without the reader.
TEST_P(ChunkBodyTable, InputDecodesOnlyWhatTheReaderWouldHandOverAsItIs) {
  const ChunkBodyCase& c = GetParam();
  const HandedPiece direct = hand_piece(JsonBody{c.body});
  const HandedPiece read = hand_piece(JsonBody{" " + c.body});
  // The leading space breaks the plain form, so nothing may have been decoded on this way, and
  // read.text is the reader's own result.
  EXPECT_FALSE(read.decoded) << "the spaced body must go through the reader";
  EXPECT_EQ(direct.ran, read.ran);
  EXPECT_EQ(direct.error, read.error);
  EXPECT_EQ(direct.text, read.text);
  // Checked in both directions: a plain valid piece left undecoded fails just like a piece decoded
  // without leave.
  EXPECT_EQ(direct.decoded.has_value(), c.decoded_by_the_input);
  if (direct.decoded) {
    // The expected bytes are made from the text the reader delivered, so they do not depend on the
    // pass being tested.
    auto want = base64::decode_reference(read.text);
    ASSERT_TRUE(want) << "decoded a piece the decoder refuses";
    EXPECT_EQ(*direct.decoded, *want);
  }
}

// Through the real body, the answer, the file and the events are those of the
// reader's way, with a download and without one (where "bad base64" comes
// before "no download in progress", and an argument error before both).
TEST_P(ChunkBodyTable, RealBodyAnswersExactlyAsThroughTheReader) {
  const ChunkBodyCase& c = GetParam();
  // The body is judged before the state is: the two error kinds below give the same result with
  // and without a download.
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "download in progress" : "no download");
    const ChunkTrace direct = run(JsonBody{c.body}, begun);
    const ChunkTrace read = run(JsonBody{" " + c.body}, begun);
    EXPECT_EQ(direct, read);
    switch (c.expect) {
      case Expect::bytes:
        if (begun) {
          EXPECT_FALSE(direct.rejected) << direct.answer;
          // The answer is the number of bytes received, which on a fresh download equals the size
          // of the file: "QUJD" decodes to "ABC" and answers 3.
          EXPECT_EQ(direct.answer, std::to_string(direct.file.size()));
          // One event is expected per accepted chunk, and the row with an empty piece is no
          // exception.
          EXPECT_EQ(direct.events.size(), 1u);
        } else {
          EXPECT_EQ(direct.answer, "no download in progress");
        }
        break;
      case Expect::bad_base64:
        EXPECT_EQ(direct.answer, "bad base64");
        break;
      case Expect::argument_error:
        EXPECT_TRUE(direct.rejected);
        EXPECT_TRUE(direct.answer.starts_with("invalid args `data` for command `velko_update_chunk`: "))
            << direct.answer;
        break;
    }
    // A refused chunk leaves nothing behind, not even the good bytes that came before the bad one.
    if (c.expect != Expect::bytes) {
      EXPECT_TRUE(direct.file.empty());
      EXPECT_TRUE(direct.events.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ChunkBodyTable, ::testing::ValuesIn(kChunkBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes sent as bytes are an argument error before any decoding.
TEST_F(RealChunk, RawBytesBodyIsAnArgumentErrorWithOrWithoutADownload) {
  for (const bool begun : {true, false}) {
    // The same four characters would be a good piece as a JSON string, so the kind of body alone
    // causes the error.
    const ChunkTrace trace = run(RawBytes{"QUJD"}, begun);
    EXPECT_TRUE(trace.rejected);
    EXPECT_TRUE(trace.answer.starts_with("invalid args `data` for command `velko_update_chunk`: "))
        << trace.answer;
    EXPECT_TRUE(trace.file.empty());
  }
}

// These commands take nothing from the page, so their body is not looked at: even text that is no
// JSON, which fails tts_speak, does not stop them.
TEST(CommandTable, CommandsWithoutPageArgumentsAcceptAnyBody) {
  const char* commands[] = {"tts_available", "tts_stop", "velko_update_install"};
  struct Body {
    CallBody body;
    const char* what;
  } bodies[] = {
      {json(""), "no body"},
      {json("[1,2,3]"), "array"},
      {json(R"({"text":5})"), "object with unrelated keys"},
      {json("{not json"), "malformed text"},
      {RawBytes{std::string("\x00\xff", 2)}, "raw bytes"},
  };
  for (const char* command : commands) {
    for (const Body& b : bodies) {
      Harness h;
      // Passes a copy, because the same body is used again for the next command.
      auto result = h.call(command, CallBody(b.body));
      ASSERT_TRUE(result.has_value() && result->has_value()) << command << " with " << b.what;
      EXPECT_EQ(h.bodies->calls, std::vector<std::string>{command}) << b.what;
    }
  }
}

TEST(CommandTable, ResultsAndBodyErrorsPassThroughUnchanged) {
  struct Case {
    const char* command;
    const char* body;
    Json value;
  } cases[] = {
      {"tts_available", "", Json(true)},
      {"tts_stop", "", Json(nullptr)},
      {"tts_speak", R"({"text":"x"})", Json(nullptr)},
      {"velko_update_begin", R"({"filename":"s.deb"})", Json("/tmp/velko-update/s.deb")},
      {"velko_update_chunk", R"({"data":"QUJD"})", Json(4)},
      {"velko_update_install", "", Json("/tmp/velko-update/setup.deb")},
  };
  for (const Case& c : cases) {
    Harness ok;
    auto result = ok.call(c.command, json(c.body));
    ASSERT_TRUE(result.has_value() && result->has_value()) << c.command;
    EXPECT_EQ(result->value(), c.value) << c.command;

    Harness failing;
    // An error from a body has to come out word for word, without the "invalid args" wording that
    // the input reading adds.
    failing.bodies->fail_with = CommandError{"no tts backend: spd-say (os error 2)"};
    auto error = failing.call(c.command, json(c.body));
    ASSERT_TRUE(error.has_value() && !error->has_value()) << c.command;
    EXPECT_EQ(error->error().message, "no tts backend: spd-say (os error 2)") << c.command;
  }
}

TEST(CommandTable, UpdateCommandsWithoutManagedStateDoNotRunTheBody) {
  const char* commands[] = {"velko_update_begin", "velko_update_chunk", "velko_update_install"};
  for (const char* command : commands) {
    auto bodies = std::make_shared<FakeCommands>();
    FakeApp app;
    // Nothing is put into this store, so looking up the download has to fail.
    ManagedStore empty;
    ShellContext ctx{app, empty};
    auto dispatch = make_stand_in_dispatch(bodies);
    // Carries both "filename" and "data", so begin and chunk have their required arguments and the
    // missing state is the one thing left to fail on.
    CommandCall c{command, JsonBody{R"({"filename":"a","data":"QQ=="})"}, "main", "main", {}};
    auto result = settled(dispatch(c, ctx));
    ASSERT_TRUE(result.has_value() && !result->has_value()) << command;
    EXPECT_EQ(result->error().message, "state not managed: UpdateDownload");
    EXPECT_TRUE(bodies->calls.empty()) << command;
  }
}

TEST(CommandTable, DispatchCopiesShareOneReaderSafely) {
  // A copy of the dispatch function reuses the parser buffers; a string
  // argument of one call must not be overwritten by the next call's parse.
  Harness h;
  CommandDispatch copy = h.dispatch;
  for (int i = 0; i < 50; ++i) {
    std::string text = "utterance " + std::to_string(i);
    CommandCall c{"tts_speak", JsonBody{"{\"text\":\"" + text + "\"}"}, "main", "main", {}};
    // Odd rounds go through the copy and even ones through the original, so each parse follows one
    // made through the other object.
    auto result = settled((i % 2 ? copy : h.dispatch)(c, h.ctx));
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ(h.bodies->text(), text);
  }
}

TEST(CommandTable, NestedCallDoesNotOverwriteTheRunningBodysPiece) {
  // The stand-in makes the nested call before it copies its own piece out of the view.
  auto bodies = std::make_shared<FakeCommands>();
  FakeApp app;
  ManagedStore store;
  store.manage(std::make_shared<UpdateDownload>());
  ShellContext ctx{app, store};
  CommandDispatch dispatch = make_stand_in_dispatch(bodies);
  bool nested = false;
  bodies->before = [&] {
    // std::exchange returns the old value: the outer body sees false and goes on, while the nested
    // body, which runs this same function, sees true and returns. Without the flag the calls would
    // nest without end.
    if (std::exchange(nested, true)) return;
    // If both calls kept their string in one buffer, the Z's would show up in the outer piece.
    CommandCall c{"velko_update_begin", JsonBody{R"({"filename":"ZZZZZZZZZZZZ.deb"})"}, "main", "main", {}};
    auto inner = settled(dispatch(c, ctx));
    // Inside a lambda a failed ASSERT leaves the lambda alone and the outer call goes on.
    ASSERT_TRUE(inner.has_value() && inner->has_value());
  };
  CommandCall c{"velko_update_chunk", JsonBody{R"({"data":"QUJDREVGR0hJSktM"})"}, "main", "main", {}};
  auto result = settled(dispatch(c, ctx));
  ASSERT_TRUE(result.has_value() && result->has_value());
  // Proves that the nested call took place; otherwise the last check would pass without testing
  // anything.
  ASSERT_TRUE(nested);
  EXPECT_EQ(bodies->text(), "QUJDREVGR0hJSktM");
}

// The three parameters are all text, so swapping two of them would compile; three different
// letters make a swap visible.
TEST(CommandTable, InvalidArgsMessageFillsKeyCommandDetailInOrder) {
  EXPECT_EQ(invalid_args_message("k", "c", "d"), "invalid args `k` for command `c`: d");
}

}  // namespace
}  // namespace velko
