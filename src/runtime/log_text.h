#pragma once
// Text that came from a page (a command name, an origin), made fit for one
// log line: a page must not be able to forge lines or fill the journal.

#include <cstddef>
#include <string>
#include <string_view>

namespace velko {

/// The text with every byte outside printable ASCII written as \xNN and a backslash as \\,
/// cut to at most `limit` bytes of the original (then ending in "…").
std::string log_text(std::string_view text, std::size_t limit = 96);

}  // namespace velko
