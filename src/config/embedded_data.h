#pragma once
// The byte arrays that the build generates from the files under assets/
// (see assets/CMakeLists.txt). Only the configuration module reads them; the
// rest of the shell goes through app_config.h and bridge_script.h.

#include <cstdint>
#include <span>

namespace velko::generated {

/// assets/index.html as one Brotli stream.
extern const std::span<const std::uint8_t> index_html_brotli;
/// assets/load_problem.html as one Brotli stream.
extern const std::span<const std::uint8_t> load_problem_html_brotli;
/// assets/bridge.js with the platform domain filled in, uncompressed.
extern const std::span<const std::uint8_t> bridge_script_text;
/// assets/icons/32x32.png decoded to 32 x 32 RGBA pixels, rows top to bottom.
extern const std::span<const std::uint8_t> default_icon_pixels;

}  // namespace velko::generated
