#pragma once
// Names for files the shell saves on the user's behalf: what a page or a
// server suggests is reduced to one harmless final component before the save
// dialog proposes it, and the shell's own partial file beside the target.

#include <cstddef>
#include <functional>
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

/// The highest number free_download_name() tries before it gives up.
inline constexpr unsigned kMaxNameNumber = 9999;

/// The cleaned name with " (number)" before its extension ("report.csv", 2: "report (2).csv"), in place of
/// a number it already has ("report (2).csv", 3: "report (3).csv"); ".tar.gz" and the like count as one
/// extension, a leading dot as none. At most kMaxFileNameBytes bytes: the stem is cut, never the number.
std::string numbered_download_name(std::string_view cleaned_name, unsigned number);

/// The first of the cleaned name and its numbered names from 2 up that `taken` does not report as used,
/// as a browser proposes a second download of the same name; the name itself when all up to
/// kMaxNameNumber are taken.
std::string free_download_name(std::string_view cleaned_name,
                               const std::function<bool(const std::string&)>& taken);

/// The mkstemp template ("XXXXXX" for the random part) of the hidden partial file beside a target of
/// this cleaned name; short enough that the engine's own suffixes still fit in a file name.
std::string partial_file_template(std::string_view cleaned_name);

}  // namespace velko
