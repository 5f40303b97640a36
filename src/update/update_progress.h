#pragma once
// The progress event the shell sends after every appended piece.

#include <cstdint>
#include <string_view>

#include "runtime/json.h"

namespace velko {

/// The name of the progress event, delivered to every listener.
inline constexpr std::string_view kUpdateProgressEvent = "velko://update-progress";

/// Completion in whole percent, halves away from zero, at most 100; -1 when no size was announced.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

/// The UpdateProgress payload: "received", "total" and "percent", in that order.
Json update_progress(std::uint64_t received, std::uint64_t total);

}  // namespace velko
