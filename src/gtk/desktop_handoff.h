#pragma once
// Addresses the shell does not show itself (a browser page, mail, phone) go to
// the program the desktop has chosen for their scheme.

#include <string>

namespace velko {

/// Hands the address to the desktop's default handler for its scheme, without waiting; main thread.
/// A failure is logged, never shown: the window stays as it is.
void hand_to_desktop(const std::string& uri);

}  // namespace velko
