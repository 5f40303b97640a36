// Runs a list of URL inputs through the shell's own URL parser and prints the
// components the way the web's URL API reports them, so that the output can be
// compared field by field with url_engine_probe's.
//
// usage: url_components CASES.json
//   CASES.json is a JSON array of [input, base] pairs (base null for none).
//   Standard output gets one JSON array with an object per case: "href",
//   "protocol", ... "origin", or {"failure": "TypeError", "kind": "<why>"}
//   when the input (or its base) is not a URL; "kind" is the parser's own text.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;
using velko::url::Url;

/// A query or fragment as the API shows it: empty when absent or empty, else with its sign.
std::string with_sign(char sign, std::optional<std::string_view> part) {
  if (!part || part->empty()) return "";
  return sign + std::string(*part);
}

json components(const Url& url) {
  std::string port = url.port() ? std::to_string(*url.port()) : "";
  return {
      {"href", url.href()},
      {"protocol", std::string(url.scheme()) + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"host", port.empty() ? url.host() : url.host() + ":" + port},
      {"hostname", url.host()},
      {"port", port},
      {"pathname", url.pathname()},
      {"search", with_sign('?', url.query())},
      {"hash", with_sign('#', url.fragment())},
      {"origin", url.origin()},
  };
}

json failure(velko::url::ParseErrorKind kind) {
  return {{"failure", "TypeError"}, {"kind", velko::url::describe(kind)}};
}

json run_case(const json& pair) {
  std::optional<Url> base;
  if (!pair.at(1).is_null()) {
    auto parsed = velko::url::parse(pair.at(1).get_ref<const std::string&>());
    if (!parsed) return failure(parsed.error().kind);
    base = std::move(parsed).value();
  }
  auto url = velko::url::parse(pair.at(0).get_ref<const std::string&>(), base ? &*base : nullptr);
  return url ? components(*url) : failure(url.error().kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url_components CASES.json\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "url_components: cannot read " << argv[1] << "\n";
    return 2;
  }
  json cases =
      json::parse(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), nullptr, false);
  if (!cases.is_array()) {
    std::cerr << "url_components: " << argv[1] << " is not a JSON array\n";
    return 2;
  }
  json results = json::array();
  for (const auto& pair : cases) results.push_back(run_case(pair));
  // The parser's output is well-formed UTF-8; replacing is only a guard so
  // that a broken serialisation shows up as a difference, not as a crash.
  std::cout << results.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return std::cout.flush() ? 0 : 1;
}
