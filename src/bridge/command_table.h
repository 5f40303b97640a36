#pragma once
// The shell's own command table: six commands matched by exact name, their
// page arguments taken from the unparsed JSON body before the body runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/command.h"
#include "update/update_download.h"

namespace velko {

/// The page arguments of tts_speak.
struct SpeakArgs {
  std::string text;
  std::optional<std::string> lang;
  float rate = 1.0f;
};

/// The six command bodies; main wires the real ones, tests fake them.
class ShellCommands {
 public:
  virtual ~ShellCommands() = default;
  /// Whether native speech exists.
  virtual CommandAnswer tts_available() = 0;
  /// Starts speaking the text.
  virtual CommandAnswer tts_speak(const SpeakArgs& args) = 0;
  /// Cancels the utterance in progress.
  virtual CommandAnswer tts_stop() = 0;
  /// Starts a new download file.
  virtual CommandResult velko_update_begin(UpdateDownload& state, const std::string& filename,
                                           std::optional<std::uint64_t> total) = 0;
  /// Appends one base64 piece.
  virtual CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data) = 0;
  /// Hands the downloaded installer over; `origin` is the calling page's.
  virtual CommandAnswer velko_update_install(AppHandle& app, UpdateDownload& state,
                                             std::string_view origin) = 0;
};

/// The dispatch function over the bodies: exact name match, argument extraction, messages.
CommandDispatch make_command_dispatch(std::shared_ptr<ShellCommands> bodies);

/// "invalid args `{}` for command `{}`: {}", filled with key, command and detail.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace velko
