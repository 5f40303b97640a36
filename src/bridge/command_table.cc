#include "bridge/command_table.h"

#include <nlohmann/json.hpp>

namespace velko::input {
namespace {

// Whether a byte breaks a plain string: below 0x20, above 0x7e, '"' or '\\'.
// (0x20..0x7e is the one range below 0x5f after subtracting 0x20.)
unsigned char breaks_plain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(static_cast<unsigned char>(b - 0x20) >= 0x5f) |
         static_cast<unsigned char>(b == '"') | static_cast<unsigned char>(b == '\\');
}

// True when no byte breaks a plain string. A chunk is 1.33 MiB, so the bytes
// go in blocks of 16 with no early exit, a loop of fixed length that the
// compiler turns into vector code at the usual optimisation level.
bool all_plain(std::string_view data) {
  constexpr std::size_t kBlock = 16;
  unsigned char bad = 0;
  std::size_t i = 0;
  for (; i + kBlock <= data.size(); i += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) bad |= breaks_plain(data[i + k]);
  }
  for (; i < data.size(); ++i) bad |= breaks_plain(data[i]);
  return bad == 0;
}

// The string of a body that is exactly {"<key>":"<S>"} with every byte of S
// printable ASCII other than a quote or a backslash: such a text is a one-key
// object whose string has no escapes, so S is byte for byte what the reader
// would hand over, and the chunk skips the parse and the copy of a document
// several times its size. Base64 always has this form. Any other text, even
// one the reader accepts, is left to the reader.
std::optional<std::string_view> plain_string_body(const CallBody& body, std::string_view key) {
  const auto* json = std::get_if<JsonBody>(&body);
  if (!json) return std::nullopt;
  std::string_view text = json->text;
  if (text.size() < 4 || !text.starts_with("{\"") || !text.ends_with("\"}")) return std::nullopt;
  text = text.substr(2, text.size() - 4);
  if (!text.starts_with(key) || text.substr(key.size(), 3) != "\":\"") return std::nullopt;
  std::string_view data = text.substr(key.size() + 3);
  if (!all_plain(data)) return std::nullopt;
  return data;
}

}  // namespace

Result<std::string_view, CommandError> Chunk::read(CallInputs& in) const {
  if (auto data = plain_string_body(in.call.body, key)) return *data;
  return in.arguments.required_string(key);
}

}  // namespace velko::input

namespace velko::detail {

CommandAnswer refuse(CommandError error) { return CommandResult(std::move(error)); }

std::optional<CommandAnswer> answered(CommandAnswer answer) { return answer; }

}  // namespace velko::detail
