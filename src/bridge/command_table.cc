#include "bridge/command_table.h"

#include <nlohmann/json.hpp>

namespace velko::input {
namespace {

// The S of a body that is exactly {"<key>":"<S>"}, whatever S holds. Only
// when every byte of S is printable ASCII other than a quote or a backslash
// is the text a one-key object whose string has no escapes; S is then byte
// for byte what the reader would hand over, and the chunk skips the parse and
// the copy of a document several times its size. Base64 always has this form.
std::optional<std::string_view> string_between_quotes(const CallBody& body, std::string_view key) {
  const auto* json = std::get_if<JsonBody>(&body);
  if (!json) return std::nullopt;
  std::string_view text = json->text;
  if (text.size() < 4 || !text.starts_with("{\"") || !text.ends_with("\"}")) return std::nullopt;
  text = text.substr(2, text.size() - 4);
  if (!text.starts_with(key) || text.substr(key.size(), 3) != "\":\"") return std::nullopt;
  return text.substr(key.size() + 3);
}

}  // namespace

Result<UpdatePiece, CommandError> Chunk::read(CallInputs& in) const {
  if (auto data = string_between_quotes(in.call.body, key)) {
    // One pass tells both whether S is plain and what it decodes to; that is
    // the page's piece in nearly every call. A plain S that is not base64 is
    // still handed over, and the body answers it as it answers any bad piece.
    if (auto bytes = base64::decode_plain(*data)) return UpdatePiece{*data, std::move(*bytes)};
    if (base64::plain_json_bytes(*data)) return UpdatePiece{*data, std::nullopt};
  }
  // Any other text, even one the reader accepts, is left to the reader.
  auto text = in.arguments.required_string(key);
  if (!text) return std::move(text).error();
  return UpdatePiece{*text, std::nullopt};
}

}  // namespace velko::input

namespace velko::detail {

CommandAnswer refuse(CommandError error) { return CommandResult(std::move(error)); }

std::optional<CommandAnswer> answered(CommandAnswer answer) { return answer; }

}  // namespace velko::detail
