#include "bridge/shell_commands.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "speech/speech_engine.h"

namespace velko {
namespace {

// The services with the engine they refer to, kept alive together by the dispatch function.
struct ShippedServices {
  explicit ShippedServices(ProcessLauncher& launcher) : speech(launcher), services{speech, launcher} {}
  SpeechEngine speech;
  CommandServices services;
};

}  // namespace

CommandDispatch make_shell_dispatch(ProcessLauncher& launcher) {
  auto shipped = std::make_shared<ShippedServices>(launcher);
  std::shared_ptr<CommandServices> services(shipped, &shipped->services);
  return make_dispatch(kShellCommandList, std::move(services));
}

}  // namespace velko
