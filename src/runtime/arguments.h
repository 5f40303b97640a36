#pragma once
// The one reader of a call's page arguments, for the shell's own commands and
// the runtime's alike: each argument is taken by key from the JSON object
// the page sent, and every failure is answered with the same message,
// "invalid args `<key>` for command `<command>`: <detail>".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/command.h"
#include "runtime/json.h"
#include "runtime/result.h"

namespace velko {

/// "invalid args `{}` for command `{}`: {}", filled with key, command and detail.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view detail);

/// The arguments of one call. The body is read on the first lookup and kept
/// until the reader goes, so the string views it hands out stay valid as long
/// as the reader does. A body that is JSON but not an object has no keys.
class Arguments {
 public:
  /// A reader over `body`; `command` names the call in failure messages.
  Arguments(std::string_view command, const CallBody& body);
  ~Arguments();
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  /// A string, which must be present.
  Result<std::string_view, CommandError> required_string(std::string_view key);
  /// A string; absent or null gives nullopt.
  Result<std::optional<std::string>, CommandError> optional_string(std::string_view key);
  /// Any JSON number, converted to float; absent or null gives `absent`.
  Result<float, CommandError> optional_float(std::string_view key, float absent);
  /// An integer from 0 to 2^64 - 1; absent or null gives nullopt.
  Result<std::optional<std::uint64_t>, CommandError> optional_unsigned(std::string_view key);
  /// A signed 64-bit integer, which must be present.
  Result<std::int64_t, CommandError> required_integer(std::string_view key);
  /// Whatever value the key holds, null when it is absent.
  Result<Json, CommandError> any_value(std::string_view key);

  /// The failure of `key` with the given detail.
  CommandError fail(std::string_view key, std::string_view detail) const;

 private:
  // The value under the key, or null when the body has no such key.
  Result<const Json*, CommandError> lookup(std::string_view key);

  std::string_view command_;
  const CallBody& body_;
  // The parsed body once read; its failure text when it is not JSON.
  std::unique_ptr<Json> parsed_;
  std::optional<std::string> malformed_;
};

}  // namespace velko
