/*
 * Turns malformed JSON into an error value and bad UTF-8 into replacement characters, so neither
 * throws.
 */
#include "runtime/json.h"

#include <nlohmann/json.hpp>

namespace velko {

Result<Json, std::string> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Unexpected{std::string("malformed JSON")};
  return value;
}

std::string to_json_text(const Json& value) {
  // The default handler, strict, would throw here.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velko
