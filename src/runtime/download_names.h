#pragma once
// Names for files the shell saves on the user's behalf: what a page or a
// server suggests is reduced to one harmless final component before the save
// dialog proposes it, and the shell's own partial file beside the target.

#include <cstddef>
#include <string>
#include <string_view>

namespace velko {

/// The longest file name, in bytes, that Linux file systems accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// What follows the last '/' or '\\' of `name` (all of it when it has neither).
std::string_view last_path_component(std::string_view name);

/// The suggested name as one final component that is safe to propose: no directory part, no control
/// or direction-override characters, no leading dots or surrounding blanks, valid UTF-8 of at most
/// kMaxFileNameBytes bytes (the extension kept when the stem has to be cut); `fallback` when nothing
/// usable remains.
std::string clean_download_name(std::string_view suggested, std::string_view fallback);

/// The mkstemp template ("XXXXXX" for the random part) of the hidden partial file beside a target of
/// this cleaned name; short enough that the engine's own suffixes still fit in a file name.
std::string partial_file_template(std::string_view cleaned_name);

}  // namespace velko
