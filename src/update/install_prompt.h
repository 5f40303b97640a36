#pragma once
// Whether starting the downloaded installer needs the user's word first. A
// program the shell would make executable and run itself (AppImage, exe, msi)
// must not start on a page's say-so alone: one script injected anywhere on the
// platform would otherwise run code on every admin's desktop. A Debian package
// goes to the desktop's package installer, which asks the user itself.

#include <optional>
#include <string_view>

#include "runtime/command.h"
#include "runtime/process.h"
#include "update/update_download.h"

namespace velko {

/// The question to put to the user before velko_update_install runs, or
/// nothing when the hand-off needs none: a package for the desktop's
/// installer, or a download the hand-off would refuse anyway (its own answer
/// then reaches the page, with no dialog first).
std::optional<InstallPrompt> install_prompt(UpdateDownload& state, std::string_view origin);

/// The answer to the page when the user does not agree.
inline constexpr std::string_view kInstallCancelled = "installation cancelled";

/// The body of velko_update_install: the hand-off, after the user's word when install_prompt asks
/// for it. `app`, `state` and `launcher` must outlive the answer (the shell's live for the process).
CommandAnswer install_after_asking(AppHandle& app, UpdateDownload& state, std::string_view origin,
                                   ProcessLauncher& launcher);

}  // namespace velko
