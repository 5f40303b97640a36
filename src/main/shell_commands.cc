/*
 * Turns each member call into a call of the velko function of the same name, adding the held
 * speech engine or launcher where needed and returning the result unchanged.
 */
#include "main/shell_commands.h"

#include "speech/speech_commands.h"
#include "update/update_commands.h"

namespace velko {

ShellCommandBodies::ShellCommandBodies(ProcessLauncher& launcher) : launcher_(launcher), speech_(launcher) {}

CommandResult ShellCommandBodies::tts_available() { return velko::tts_available(speech_); }

// Text, language and rate pass on as given, with no check or default here.
CommandResult ShellCommandBodies::tts_speak(const SpeakArgs& args) {
  return velko::tts_speak(speech_, args.text, args.lang, args.rate);
}

CommandResult ShellCommandBodies::tts_stop() { return velko::tts_stop(speech_); }

CommandResult ShellCommandBodies::velko_update_begin(UpdateDownload& state, const std::string& filename,
                                                     std::optional<std::uint64_t> total) {
  // The velko:: qualifier matters here and in velko_update_chunk: the member takes the same
  // arguments, so an unqualified call would recurse without end.
  return velko::velko_update_begin(state, filename, total);
}

CommandResult ShellCommandBodies::velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data) {
  return velko::velko_update_chunk(app, state, data);
}

CommandResult ShellCommandBodies::velko_update_install(AppHandle& app, UpdateDownload& state) {
  return velko::velko_update_install(app, state, launcher_);
}

}  // namespace velko
