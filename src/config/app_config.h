#pragma once
// The application's whole configuration, compiled in: the one readable record
// (runtime/runtime_config.h) that the shell hands to the runtime when it is
// assembled, the default icon and the built-in assets.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/assets.h"
#include "runtime/runtime_config.h"

namespace velko {

/// The compiled configuration record.
AppConfig make_app_config();

/// The default window icon as raw RGBA pixels (4096 bytes), converted at build time.
std::span<const std::uint8_t> default_icon_rgba();

/// The built-in assets ("/index.html", the blank local page).
std::vector<EmbeddedAsset> embedded_assets();

/// The shell's own page templates ("/load-problem.html"), which the asset scheme does not serve.
std::vector<EmbeddedAsset> shell_page_assets();

}  // namespace velko
