#include "runtime/command.h"

#include <nlohmann/json.hpp>

namespace velko {

std::optional<CommandResult> settle_now(CommandAnswer answer) {
  if (auto* now = std::get_if<CommandResult>(&answer)) return std::move(*now);
  std::optional<CommandResult> got;
  std::get<Deferred>(answer).start([&got](CommandResult result) { got = std::move(result); });
  return got;
}

}  // namespace velko
