#include "update/update_progress.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace velko {

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // Capping before the conversion keeps a download far beyond its announced
  // size from overflowing the integer.
  return static_cast<std::int32_t>(std::min(std::round(percent), 100.0));
}

Json update_progress(std::uint64_t received, std::uint64_t total) {
  Json payload = Json::object();
  payload["received"] = received;
  payload["total"] = total;
  payload["percent"] = update_percent(received, total);
  return payload;
}

}  // namespace velko
