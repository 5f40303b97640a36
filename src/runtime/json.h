#pragma once
// The one JSON value type of the project. Objects keep their insertion order,
// because some payloads are written member by member.
//
// Only the declaration is included here, so that a header can name Json
// without every file that includes it compiling the whole library; a source
// that builds or reads values includes <nlohmann/json.hpp> itself.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "runtime/result.h"

namespace velko {

/// A JSON value; objects keep insertion order.
using Json = nlohmann::ordered_json;

/// Parses JSON text; the error is a short description of what is wrong.
Result<Json, std::string> parse_json(std::string_view text);

/// Compact JSON text (no blanks), standard escaping, invalid UTF-8 replaced by U+FFFD.
std::string to_json_text(const Json& value);

}  // namespace velko
