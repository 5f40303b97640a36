#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "runtime/ipc.h"

namespace velko::ipc {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

struct AddressCase {
  const char* name;
  std::string uri;
  bool ok;
  AddressFault fault = AddressFault::not_a_call;
  BodyKind kind = BodyKind::json;
  std::string command = {};
};

const std::string kBase = "velko-ipc://localhost/";

// Every refusal row is an address a page could forge; accepting any of them
// would misname the command that runs or its body kind.
const AddressCase kAddressCases[] = {
    {"json_call_decodes_framework_name", kBase + "j/core%3Aapp%7Cname", true, {}, BodyKind::json, "core:app|name"},
    {"bytes_call_keeps_kind", kBase + "b/velko_update_chunk", true, {}, BodyKind::bytes, "velko_update_chunk"},
    {"escaped_slash_stays_in_name", kBase + "j/a%2Fb", true, {}, BodyKind::json, "a/b"},
    {"escaped_blank_is_kept_not_trimmed", kBase + "j/tts_stop%20", true, {}, BodyKind::json, "tts_stop "},
    {"utf8_name_decodes", kBase + "j/%D8%B3", true, {}, BodyKind::json, "\xD8\xB3"},
    {"key_in_the_address_is_malformed", kBase + std::string(kKey) + "/j/tts_stop", false, AddressFault::bad_kind},
    {"other_host_is_refused", "velko-ipc://evil/j/tts_stop", false, AddressFault::not_a_call},
    {"other_scheme_is_refused", "velko://localhost/j/tts_stop", false, AddressFault::not_a_call},
    {"unknown_kind_is_refused", kBase + "x/tts_stop", false, AddressFault::bad_kind},
    {"long_kind_is_refused", kBase + "json/tts_stop", false, AddressFault::bad_kind},
    {"missing_kind_is_refused", kBase + "tts_stop", false, AddressFault::bad_kind},
    {"empty_command_is_refused", kBase + "j/", false, AddressFault::bad_command},
    {"raw_slash_in_command_is_refused", kBase + "j/tts/stop", false, AddressFault::bad_command},
    {"broken_escape_is_refused", kBase + "j/tts%2", false, AddressFault::bad_command},
    {"non_hex_escape_is_refused", kBase + "j/tts%zz", false, AddressFault::bad_command},
    {"query_is_refused", kBase + "j/tts_stop?x=1", false, AddressFault::has_query},
    {"fragment_is_refused", kBase + "j/tts_stop#x", false, AddressFault::has_query},
};

class CallAddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CallAddressTable, ParsesOrRefusesAsTheTableSays) {
  const AddressCase& c = GetParam();
  auto parsed = parse_call_address(c.uri);
  ASSERT_EQ(parsed.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(parsed->kind, c.kind);
    EXPECT_EQ(parsed->command, c.command);
  } else {
    EXPECT_EQ(parsed.error(), c.fault);
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, CallAddressTable, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  BodyKind kind;
  std::string body;
  bool ok;
  std::string rest = {};
};

// The JSON body the page API sends for the given argument text.
std::string keyed(std::string_view key, std::string_view args) {
  return "{\"k\":\"" + std::string(key) + "\",\"a\":" + std::string(args) + "}";
}

const std::string kPlainKey(kKey);

// A body without the whole key in its place is dropped, so a forger has to
// know all 32 digits; what is left is exactly the page's argument text or bytes.
const KeyCase kKeyCases[] = {
    {"keyed_json_leaves_the_arguments", BodyKind::json, keyed(kKey, "{\"text\":\"x\"}"), true, "{\"text\":\"x\"}"},
    {"keyed_json_keeps_a_closing_brace_of_its_own", BodyKind::json, keyed(kKey, "{\"a\":{}}"), true, "{\"a\":{}}"},
    {"keyed_json_with_scalar_arguments", BodyKind::json, keyed(kKey, "7"), true, "7"},
    {"arguments_without_json_form_read_as_null", BodyKind::json, "{\"k\":\"" + kPlainKey + "\"}", true, "null"},
    {"key_then_raw_bytes_keeps_nul", BodyKind::bytes, kPlainKey + std::string("\0\1", 2), true,
     std::string("\0\1", 2)},
    {"key_alone_as_bytes_leaves_empty_body", BodyKind::bytes, kPlainKey, true, ""},
    {"old_layout_key_then_json_is_refused", BodyKind::json, kPlainKey + "{\"text\":\"x\"}", false},
    {"key_alone_as_json_is_refused", BodyKind::json, kPlainKey, false},
    {"keyed_json_as_bytes_is_refused", BodyKind::bytes, keyed(kKey, "{}"), false},
    {"wrong_key_is_refused", BodyKind::json, keyed(std::string(32, '0'), "{}"), false},
    {"wrong_key_bytes_are_refused", BodyKind::bytes, std::string(32, '0') + "{}", false},
    {"key_prefix_only_is_refused", BodyKind::bytes, std::string(kKey.substr(0, 16)), false},
    {"one_digit_off_is_refused", BodyKind::json, keyed(std::string(kKey.substr(0, 31)) + "0", "{}"), false},
    {"one_digit_off_bytes_are_refused", BodyKind::bytes, std::string(kKey.substr(0, 31)) + "0{}", false},
    {"short_key_in_place_is_refused", BodyKind::json, keyed(kKey.substr(0, 31), "{}"), false},
    {"long_key_in_place_is_refused", BodyKind::json, keyed(kPlainKey + "0", "{}"), false},
    {"json_without_key_is_refused", BodyKind::json, "{\"filename\":\"a.deb\"}", false},
    {"key_under_another_name_is_refused", BodyKind::json, "{\"K\":\"" + kPlainKey + "\",\"a\":{}}", false},
    {"space_after_the_brace_is_refused", BodyKind::json, "{ \"k\":\"" + kPlainKey + "\",\"a\":{}}", false},
    {"arguments_first_is_refused", BodyKind::json, "{\"a\":{},\"k\":\"" + kPlainKey + "\"}", false},
    {"missing_final_brace_is_refused", BodyKind::json, "{\"k\":\"" + kPlainKey + "\",\"a\":7", false},
    {"empty_arguments_are_refused", BodyKind::json, "{\"k\":\"" + kPlainKey + "\",\"a\":}", false},
    {"empty_json_body_is_refused", BodyKind::json, "", false},
    {"empty_bytes_body_is_refused", BodyKind::bytes, "", false},
    {"upper_case_key_is_refused", BodyKind::json, keyed("0123456789ABCDEF0123456789ABCDEF", "{}"), false},
};

class KeyedBodyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyedBodyTable, AcceptsOnlyBodiesWithTheKeyInPlace) {
  const KeyCase& c = GetParam();
  std::string body = c.body;
  auto stripped = strip_key(body, kKey, c.kind);
  ASSERT_EQ(stripped.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(body, c.rest);
  } else {
    EXPECT_EQ(stripped.error(), AddressFault::wrong_key);
    EXPECT_EQ(body, c.body) << "a refused body must be left as it came";
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, KeyedBodyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyedBody, EmptyShellKeyAcceptsNothing) {
  for (BodyKind kind : {BodyKind::json, BodyKind::bytes}) {
    std::string json = keyed("", "{}");
    EXPECT_FALSE(strip_key(json, "", kind).has_value());
    std::string bytes = "{}";
    EXPECT_FALSE(strip_key(bytes, "", kind).has_value());
  }
}

TEST(RandomKey, Is128BitsOfHexAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto key = random_key();
    ASSERT_TRUE(key.has_value()) << key.error().message;
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(KeysEqual, ComparesWholeKeys) {
  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abc", "abd"));
  EXPECT_FALSE(keys_equal("abc", "ab"));
  EXPECT_FALSE(keys_equal("", "a"));
}

std::string read_page_api_template() {
  std::ifstream in(std::string(VELKO_TEST_SOURCE_DIR) + "/../src/runtime/gtk/page_api.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageScript, ShippedTemplateGetsKeyAndDeliveryNameWithNoPlaceholderLeft) {
  std::string templ = read_page_api_template();
  ASSERT_NE(templ.find(kKeyPlaceholder), std::string::npos) << "page_api.js lost its key placeholder";
  ASSERT_NE(templ.find(kDeliveryPlaceholder), std::string::npos);
  std::string script = render_page_script(templ, kKey, "__velko_deliver_x");
  EXPECT_EQ(script.find("@VELKO_"), std::string::npos);
  // The key is written in exactly once: one constant inside the closure.
  std::size_t first = script.find(kKey);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(script.find(kKey, first + 1), std::string::npos);
  EXPECT_NE(script.find("__velko_deliver_x"), std::string::npos);
  EXPECT_NE(script.find("__VELKO_SHELL__"), std::string::npos);
}

TEST(PageScript, EveryPlaceholderOccurrenceIsReplaced) {
  EXPECT_EQ(render_page_script("@VELKO_IPC_KEY@-@VELKO_IPC_KEY@/@VELKO_EVENT_DELIVERY@", "k", "d"), "k-k/d");
}

struct OriginCase {
  const char* name;
  std::string header;
  bool local;
};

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
  EXPECT_EQ(origin.origin, c.header);
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginTable, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Delivery, FunctionBodyIsConstantAndNamesOnlyTheDeliveryFunction) {
  EXPECT_EQ(delivery_function_body("__velko_deliver_t"), "window[\"__velko_deliver_t\"](e,p,h);");
  // A name is written in as a string literal, never as script text.
  EXPECT_EQ(delivery_function_body("a\"]);x(["), "window[\"a\\\"]);x([\"](e,p,h);");
}

TEST(Delivery, HandlerListIsJsonInTheListedOrder) {
  struct Case {
    std::vector<std::int64_t> handlers;
    const char* text;
  } cases[] = {{{}, "[]"}, {{4}, "[4]"}, {{4, 2, 9}, "[4,2,9]"}, {{-1, 123456789012}, "[-1,123456789012]"}};
  for (const Case& c : cases) {
    EXPECT_EQ(handler_list_text(c.handlers), c.text);
    EXPECT_EQ(parse_json(handler_list_text(c.handlers)).value(), Json::parse(c.text));
  }
}

}  // namespace
}  // namespace velko::ipc

namespace velko::ipc {
namespace {

struct NavigationCase {
  const char* name;
  std::string current;
  std::string target;
  bool allowed;
};

// A remote document must not reach the built-in page, which the access rules
// treat as the shell's own; the shell's first load and the page's own reloads must.
const NavigationCase kNavigationCases[] = {
    {"first_load_of_local_page", "", "velko://localhost/index.html", true},
    {"blank_view_to_local_page", "about:blank", "velko://localhost/index.html", true},
    {"local_page_reloads_itself", "velko://localhost/index.html", "velko://localhost/index.html", true},
    {"remote_panel_to_local_page_is_blocked", "https://app.velko.test/app", "velko://localhost/index.html", false},
    {"remote_page_with_upper_case_scheme_is_blocked", "http://127.0.0.1/", "VELKO://localhost/index.html", false},
    {"scheme_lookalike_is_not_the_asset_scheme", "https://x/", "velkox://localhost/", true},
    {"remote_to_remote_is_not_judged_here", "https://x/", "https://y/", true},
};

class AssetNavigationTable : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(AssetNavigationTable, OnlyTheShellOrTheLocalPageOpensTheLocalPage) {
  const NavigationCase& c = GetParam();
  bool allowed = !is_asset_uri(c.target) || may_open_asset_from(c.current);
  EXPECT_EQ(allowed, c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Navigations, AssetNavigationTable, ::testing::ValuesIn(kNavigationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::ipc
