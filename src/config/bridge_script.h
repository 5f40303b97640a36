#pragma once
// The desktop bridge script, compiled in with the platform domain already
// substituted, ready to be installed at document start.

#include <string_view>

namespace velko {

/// The bridge script's source text; valid for the whole life of the process.
std::string_view bridge_script();

}  // namespace velko
