/*
 * Writes a version as dotted decimal: {1, 2, 3} gives "1.2.3".
 */
#include "runtime/runtime_config.h"

namespace velko {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace velko
