#pragma once
// The bodies of the three speech commands. Arguments arrive already taken from
// the page's JSON by the command table; these bodies only talk to the engine.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/command.h"
#include "speech/speech_engine.h"

namespace velko {

// Each body that runs a helper child (the lookup, the cancel) finishes when
// the child has ended, without holding the main loop; `engine` must outlive
// the completion (the program's engine lives for the whole process).

/// Resolves with whether native speech exists, fixed by the engine's first lookup.
CommandAnswer tts_available(SpeechEngine& engine);

/// Cancels speech in progress and starts speaking the text (cut to 400 code points).
CommandAnswer tts_speak(SpeechEngine& engine, std::string_view text, const std::optional<std::string>& lang,
                        float rate);

/// Cancels speech in progress when the client exists; always resolves with null.
CommandAnswer tts_stop(SpeechEngine& engine);

}  // namespace velko
