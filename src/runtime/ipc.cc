#include "runtime/ipc.h"

namespace velko::ipc {

std::optional<BodyKind> parse_body_kind(std::string_view text) noexcept {
  if (text == "j") return BodyKind::json;
  if (text == "b") return BodyKind::bytes;
  return std::nullopt;
}

bool bytes_from_byte_text(std::string& text) noexcept {
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in) {
    const auto c = static_cast<unsigned char>(text[in]);
    if (c < 0x80) {
      text[out++] = static_cast<char>(c);
      continue;
    }
    // U+0080..U+00FF are the two-byte forms led by C2 and C3.
    if ((c != 0xC2 && c != 0xC3) || in + 1 == text.size()) return false;
    const auto next = static_cast<unsigned char>(text[++in]);
    if ((next & 0xC0) != 0x80) return false;
    text[out++] = static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
  }
  text.resize(out);
  return true;
}

std::string answer_text(const CommandResult& result) {
  if (result) return "1" + to_json_text(*result);
  return "0" + result.error().message;
}

CallOrigin classify_origin(std::string_view origin) { return CallOrigin{origin == kAssetOrigin, std::string(origin)}; }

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

bool may_open_asset_from(std::string_view current_uri) noexcept {
  return current_uri.empty() || current_uri == "about:blank" || is_asset_uri(current_uri);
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

std::string render_script(std::string_view templ, std::string_view placeholder, std::string_view value) {
  std::string text(templ);
  if (placeholder.empty()) return text;
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace velko::ipc
