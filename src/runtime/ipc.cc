#include "runtime/ipc.h"

#include <nlohmann/json.hpp>

namespace velko::ipc {

std::optional<BodyKind> parse_body_kind(std::string_view text) noexcept {
  if (text == "j") return BodyKind::json;
  if (text == "b") return BodyKind::bytes;
  return std::nullopt;
}

std::string answer_text(const CommandResult& result) {
  // The tag comes first and the text is appended to it: a literal put before
  // a temporary string makes GCC 12 report a false -Wrestrict overlap in
  // optimised builds.
  std::string answer(1, result ? '1' : '0');
  if (result) {
    answer += to_json_text(*result);
  } else {
    answer += result.error().message;
  }
  return answer;
}

CallOrigin classify_origin(std::string_view origin) {
  return CallOrigin{origin == kAssetOrigin, std::string(origin)};
}

bool is_asset_uri(std::string_view uri) noexcept {
  if (uri.size() <= kAssetScheme.size() || uri[kAssetScheme.size()] != ':') return false;
  // Schemes compare without regard to ASCII case, as the engine treats them.
  for (std::size_t i = 0; i < kAssetScheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAssetScheme[i]) return false;
  }
  return true;
}

std::string event_message_text(std::string_view event, const Json& payload,
                               const std::vector<std::int64_t>& handlers) {
  std::string text = "[";
  text += to_json_text(Json(std::string(event)));
  text += ",";
  text += to_json_text(payload);
  text += ",[";
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(handlers[i]);
  }
  text += "]]";
  return text;
}

}  // namespace velko::ipc
