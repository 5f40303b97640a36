#pragma once
// A large call body that the web-process module hands over as a memory file
// instead of inside the message. The file comes from the web process, which
// a page may have taken over, so nothing about it is trusted: its size is the
// one the system reports, it must be sealed against writing and shrinking
// before a byte is read (so the bytes read are the bytes sent, and no other
// holder can change them afterwards), and it must hold the memory for every
// byte it claims, so a file full of holes cannot make the shell allocate what
// the sender never paid for.

#include <cstddef>

#include "runtime/command.h"

namespace velko {

/// Why a body file was refused.
enum class BodyFileFault {
  none,
  not_a_file,  ///< not a regular file (a pipe, a socket, a device) or not readable
  not_sealed,  ///< writing or shrinking it is still possible
  has_holes,   ///< it claims more bytes than it holds memory for
  unreadable,  ///< it could not be mapped for reading
};

/// Whether a call message carries the descriptors its mode calls for: exactly
/// one, and no inline body bytes, when the body is in a file; none otherwise.
bool body_files_fit(bool body_in_file, std::size_t descriptors, std::size_t inline_body_size) noexcept;

/// The whole of the body file `fd` (not taken over), as a read-only view of
/// a private mapping that lives as long as the view and its copies; on a
/// fault `out` is left empty.
BodyFileFault map_body_file(int fd, BodyBytes& out);

}  // namespace velko
