#include "main/shell_commands.h"

#include "speech/speech_commands.h"
#if VELKO_HAVE_UPDATE_COMMANDS
#include "update/update_commands.h"
#endif

namespace velko {

ShellCommandBodies::ShellCommandBodies(ProcessLauncher& launcher) : launcher_(launcher), speech_(launcher) {}

CommandResult ShellCommandBodies::tts_available() { return velko::tts_available(speech_); }

CommandResult ShellCommandBodies::tts_speak(const SpeakArgs& args) {
  return velko::tts_speak(speech_, args.text, args.lang, args.rate);
}

CommandResult ShellCommandBodies::tts_stop() { return velko::tts_stop(speech_); }

// TODO(lead): drop the VELKO_HAVE_UPDATE_COMMANDS switch in src/main/CMakeLists.txt
// and here once src/update/update_commands.cc is in the tree for good.
#if VELKO_HAVE_UPDATE_COMMANDS
CommandResult ShellCommandBodies::velko_update_begin(UpdateDownload& state, const std::string& filename,
                                                     std::optional<std::uint64_t> total) {
  return velko::velko_update_begin(state, filename, total);
}

CommandResult ShellCommandBodies::velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data) {
  return velko::velko_update_chunk(app, state, data);
}

CommandResult ShellCommandBodies::velko_update_install(AppHandle& app, UpdateDownload& state) {
  return velko::velko_update_install(app, state, launcher_);
}
#else
CommandResult ShellCommandBodies::velko_update_begin(UpdateDownload&, const std::string&,
                                                     std::optional<std::uint64_t>) {
  return CommandError{"not implemented"};
}

CommandResult ShellCommandBodies::velko_update_chunk(AppHandle&, UpdateDownload&, std::string_view) {
  return CommandError{"not implemented"};
}

CommandResult ShellCommandBodies::velko_update_install(AppHandle&, UpdateDownload&) {
  (void)launcher_;
  return CommandError{"not implemented"};
}
#endif

}  // namespace velko
