#include "update/install_prompt.h"

#include <sys/stat.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "update/installer_name.h"
#include "update/update_commands.h"

namespace velko {

std::optional<InstallPrompt> install_prompt(UpdateDownload& state, std::string_view origin) {
  UpdateFields fields;
  auto copied = state.with_lock([&](UpdateFields& f) {
    fields = f;
    return true;
  });
  if (!copied || !fields.path) return std::nullopt;
  const std::string name = fields.path->filename().native();
  auto kind = installer_kind(name);
  if (!kind || *kind == InstallerKind::deb) return std::nullopt;
  // The same size checks the hand-off makes: a download it would refuse is
  // refused without asking, so the dialog only ever offers a whole file.
  struct stat st {};
  if (::lstat(fields.path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 || size != fields.received || (fields.total != 0 && fields.received != fields.total)) {
    return std::nullopt;
  }
  return InstallPrompt{name, fields.path->native(), size, std::string(origin)};
}

CommandAnswer install_after_asking(AppHandle& app, UpdateDownload& state, std::string_view origin,
                                   ProcessLauncher& launcher) {
  auto prompt = install_prompt(state, origin);
  if (!prompt) return velko_update_install(app, state, launcher);
  return Deferred{[&app, &state, &launcher, prompt = std::move(*prompt)](Responder respond) {
    app.confirm_install(prompt, [&app, &state, &launcher, respond = std::move(respond)](bool agreed) {
      if (!agreed) return respond(CommandError{std::string(kInstallCancelled)});
      // The hand-off checks the file again: it may have changed while the dialog was open.
      respond(velko_update_install(app, state, launcher));
    });
  }};
}

}  // namespace velko
