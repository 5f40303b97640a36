#pragma once
// The real bodies behind the command table: speech over the desktop speech
// client, and the update download and hand-off.

#include "bridge/command_table.h"
#include "runtime/process.h"
#include "speech/speech_engine.h"

namespace velko {

/// The six command bodies of the shipped program, called by the entries of kShellCommandList.
class ShellCommandBodies final {
 public:
  /// Bodies whose children are started by `launcher`, which must outlive them.
  explicit ShellCommandBodies(ProcessLauncher& launcher);

  // Each body forwards to its module: speech over the one SpeechEngine, the
  // update commands over the shared UpdateDownload and the same launcher.
  CommandAnswer tts_available();
  CommandAnswer tts_speak(const SpeakArgs& args);
  CommandAnswer tts_stop();
  CommandResult velko_update_begin(AppHandle& app, UpdateDownload& state, const std::string& filename,
                                   std::optional<std::uint64_t> total);
  CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data);
  /// Asks the user first when the installer is a program the shell would run itself.
  CommandAnswer velko_update_install(AppHandle& app, UpdateDownload& state, std::string_view origin);

 private:
  ProcessLauncher& launcher_;
  SpeechEngine speech_;
};

/// The dispatch function of the shipped program: the shell's command list over the real bodies.
CommandDispatch make_shell_dispatch(ProcessLauncher& launcher);

}  // namespace velko
