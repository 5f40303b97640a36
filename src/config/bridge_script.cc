/*
 * Views the embedded script bytes as text, without copying.
 */
#include "config/bridge_script.h"

#include "config/embedded_data.h"

namespace velko {

std::string_view bridge_script() {
  const auto& bytes = generated::bridge_script_text;
  // Length comes from the span, not a terminator.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace velko
