#include "bridge/shell_commands.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "speech/speech_commands.h"
#include "update/install_prompt.h"
#include "update/update_commands.h"

namespace velko {

ShellCommandBodies::ShellCommandBodies(ProcessLauncher& launcher) : launcher_(launcher), speech_(launcher) {}

CommandAnswer ShellCommandBodies::tts_available() { return velko::tts_available(speech_); }

CommandAnswer ShellCommandBodies::tts_speak(const SpeakArgs& args) {
  return velko::tts_speak(speech_, args.text, args.lang, args.rate);
}

CommandAnswer ShellCommandBodies::tts_stop() { return velko::tts_stop(speech_); }

CommandResult ShellCommandBodies::velko_update_begin(AppHandle& app, UpdateDownload& state,
                                                     const std::string& filename,
                                                     std::optional<std::uint64_t> total) {
  return velko::velko_update_begin(app, state, filename, total);
}

CommandResult ShellCommandBodies::velko_update_chunk(AppHandle& app, UpdateDownload& state,
                                                     std::string_view data) {
  return velko::velko_update_chunk(app, state, data);
}

CommandAnswer ShellCommandBodies::velko_update_install(AppHandle& app, UpdateDownload& state,
                                                       std::string_view origin) {
  auto prompt = install_prompt(state, origin);
  if (!prompt) return velko::velko_update_install(app, state, launcher_);
  // The app handle, the state and the launcher all live for the whole process.
  return Deferred{[this, &app, &state, prompt = std::move(*prompt)](Responder respond) {
    app.confirm_install(prompt, [this, &app, &state, respond = std::move(respond)](bool agreed) {
      if (!agreed) return respond(CommandError{std::string(kInstallCancelled)});
      // The hand-off checks the file again: it may have changed while the dialog was open.
      respond(velko::velko_update_install(app, state, launcher_));
    });
  }};
}

CommandDispatch make_shell_dispatch(ProcessLauncher& launcher) {
  return make_command_dispatch(std::make_shared<ShellCommandBodies>(launcher));
}

}  // namespace velko
