#pragma once
// The real bodies behind the command table: speech over the desktop speech
// client, and the update download and hand-off.

#include "bridge/command_table.h"
#include "runtime/process.h"
#include "speech/speech_engine.h"

namespace velko {

/// The six command bodies of the shipped program.
class ShellCommandBodies final : public ShellCommands {
 public:
  /// Bodies whose children are started by `launcher`, which must outlive them.
  explicit ShellCommandBodies(ProcessLauncher& launcher);

  // Each body forwards to its module: speech over the one SpeechEngine, the
  // update commands over the shared UpdateDownload and the same launcher.
  CommandAnswer tts_available() override;
  CommandAnswer tts_speak(const SpeakArgs& args) override;
  CommandAnswer tts_stop() override;
  CommandResult velko_update_begin(UpdateDownload& state, const std::string& filename,
                                   std::optional<std::uint64_t> total) override;
  CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data) override;
  /// Asks the user first when the installer is a program the shell would run itself.
  CommandAnswer velko_update_install(AppHandle& app, UpdateDownload& state, std::string_view origin) override;

 private:
  ProcessLauncher& launcher_;
  SpeechEngine speech_;
};

}  // namespace velko
