#pragma once
// The shell's own command table. Each command is declared once, in
// kShellCommandList below: its name, who may call it, the inputs its body
// takes in order (values the shell supplies, then page arguments by key) and
// the body, the module's own function. Dispatch, the permission catalogue and
// the capability of the access rules, the fuzzers' name lists and the tests'
// tables are all made from that list; tests and benchmarks put stand-in bodies
// in place of every body at once (make_stand_in_dispatch).
//
// Adding a command is one entry here, its body in its module, and its tests.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/arguments.h"
#include "runtime/command.h"
#include "runtime/process.h"
#include "speech/speech_commands.h"
#include "speech/speech_engine.h"
#include "update/install_prompt.h"
#include "update/update_commands.h"
#include "update/update_download.h"

namespace velko {

/// The shell's own services that bodies take as inputs: the one speech engine and the launcher
/// of every child. Both live for the whole process.
struct CommandServices {
  SpeechEngine& speech;
  ProcessLauncher& launcher;
};

/// What one call's inputs are read from; the arguments are read once, on the first lookup. The
/// services are absent where stand-in bodies run, which never read them.
struct CallInputs {
  CommandCall& call;
  ShellContext& context;
  Arguments arguments;
  CommandServices* services = nullptr;
};

/// The inputs a declaration may list. Each one's read() gives the value handed to the body, or the
/// failure that answers the call before the body runs.
namespace input {

/// A string page argument, which must be present.
struct Text {
  std::string_view key;
  Result<std::string_view, CommandError> read(CallInputs& in) const {
    return in.arguments.required_string(key);
  }
};

/// A string page argument, which must be present, copied for a body that keeps it.
struct TextCopy {
  std::string_view key;
  Result<std::string, CommandError> read(CallInputs& in) const {
    auto text = in.arguments.required_string(key);
    if (!text) return std::move(text).error();
    return std::string(*text);
  }
};

/// A string page argument; absent or null gives nullopt.
struct OptionalText {
  std::string_view key;
  Result<std::optional<std::string>, CommandError> read(CallInputs& in) const {
    return in.arguments.optional_string(key);
  }
};

/// A number page argument as a 32-bit float; absent or null gives `absent`.
struct Number {
  std::string_view key;
  float absent;
  Result<float, CommandError> read(CallInputs& in) const { return in.arguments.optional_float(key, absent); }
};

/// A page argument from 0 to 2^64 - 1; absent or null gives nullopt.
struct OptionalUnsigned {
  std::string_view key;
  Result<std::optional<std::uint64_t>, CommandError> read(CallInputs& in) const {
    return in.arguments.optional_unsigned(key);
  }
};

/// A string page argument that is a large chunk of the update: a body that is exactly {"<key>":"<S>"}
/// with S free of escapes is handed out of the call as it is, decoded in the same pass over S when
/// it is base64; anything else is read as Text and left to the body to decode.
struct Chunk {
  std::string_view key;
  Result<UpdatePiece, CommandError> read(CallInputs& in) const;
};

/// The application's services.
struct App {
  Result<std::reference_wrapper<AppHandle>, CommandError> read(CallInputs& in) const {
    return std::ref(in.context.app);
  }
};

/// An object of the managed store, named for the failure when it is not there.
template <class T>
struct Managed {
  std::string_view type_name;
  Result<std::reference_wrapper<T>, CommandError> read(CallInputs& in) const {
    auto object = in.context.store.get<T>();
    if (!object) return CommandError{"state not managed: " + std::string(type_name)};
    // The store keeps what it manages for the life of the process.
    return std::ref(*object);
  }
};

/// The calling document's origin, as the access decision saw it.
struct Origin {
  Result<std::string_view, CommandError> read(CallInputs& in) const {
    return std::string_view(in.context.origin);
  }
};

/// The shell's speech engine. A service: stand-in bodies do not get it.
struct Speech {
  static constexpr bool kService = true;
  Result<std::reference_wrapper<SpeechEngine>, CommandError> read(CallInputs& in) const {
    return std::ref(in.services->speech);
  }
};

/// The launcher of the shell's children. A service: stand-in bodies do not get it.
struct Launcher {
  static constexpr bool kService = true;
  Result<std::reference_wrapper<ProcessLauncher>, CommandError> read(CallInputs& in) const {
    return std::ref(in.services->launcher);
  }
};

/// Whether an input is one of the shell's services rather than a part of the call.
template <class Input>
concept Service = Input::kService;

}  // namespace input

/// Who may call a command.
enum class Grant {
  /// The pages the capability "panel-access" admits, in the window "main".
  panel,
  /// No page: the command keeps its allow and deny permission, but no capability grants it.
  none,
};

/// One command: its name, who may call it, the inputs of its body in order, and the body, the
/// module function called with the inputs' values.
template <class Body, class... Inputs>
struct Command {
  std::string_view name;
  Grant grant;
  std::tuple<Inputs...> inputs;
  Body body;
};
template <class Body, class... Inputs>
Command(std::string_view, Grant, std::tuple<Inputs...>, Body) -> Command<Body, Inputs...>;

/// The inputs of a declaration, in the order the body takes them.
template <class... Inputs>
constexpr std::tuple<Inputs...> takes(Inputs... inputs) {
  return {inputs...};
}

/// The six commands of the shell.
inline constexpr auto kShellCommandList = std::tuple{
    Command{"tts_available", Grant::panel, takes(input::Speech{}), &tts_available},
    Command{
        "tts_speak", Grant::panel,
        takes(input::Speech{}, input::Text{"text"}, input::OptionalText{"lang"}, input::Number{"rate", 1.0f}),
        &tts_speak},
    Command{"tts_stop", Grant::panel, takes(input::Speech{}), &tts_stop},
    Command{"velko_update_begin", Grant::panel,
            takes(input::App{}, input::Managed<UpdateDownload>{"UpdateDownload"}, input::TextCopy{"filename"},
                  input::OptionalUnsigned{"total"}),
            // The overload that writes to the app's log why a begin was refused.
            static_cast<CommandResult (*)(AppHandle&, UpdateDownload&, const std::string&,
                                          std::optional<std::uint64_t>)>(&velko_update_begin)},
    Command{"velko_update_chunk", Grant::panel,
            takes(input::App{}, input::Managed<UpdateDownload>{"UpdateDownload"}, input::Chunk{"data"}),
            // The overload that takes the bytes the input may have decoded already.
            static_cast<CommandResult (*)(AppHandle&, UpdateDownload&, UpdatePiece)>(&velko_update_chunk)},
    Command{"velko_update_install", Grant::panel,
            takes(input::App{}, input::Managed<UpdateDownload>{"UpdateDownload"}, input::Origin{},
                  input::Launcher{}),
            &install_after_asking},
};

/// What the access data needs of a command: its name and who may call it.
struct CommandGrant {
  std::string_view name;
  Grant grant;
};

/// The names and grants of a command list, in its order.
template <class... Commands>
constexpr auto command_grants(const std::tuple<Commands...>& list) {
  return std::apply(
      [](const auto&... command) {
        return std::array<CommandGrant, sizeof...(Commands)>{CommandGrant{command.name, command.grant}...};
      },
      list);
}

/// The names of a command list, in its order.
template <class... Commands>
constexpr auto command_names(const std::tuple<Commands...>& list) {
  return std::apply(
      [](const auto&... command) {
        return std::array<std::string_view, sizeof...(Commands)>{command.name...};
      },
      list);
}

namespace detail {

// Out of line, and the templates below deduce their return types, so that this header needs
// only the declaration of Json. (Calls that take the list are qualified for the same reason:
// looking their names up by argument would complete the bodies' result types.)
CommandAnswer refuse(CommandError error);
std::optional<CommandAnswer> answered(CommandAnswer answer);

// What dispatch returns, empty when no command took the call and it is released. A type that
// depends on the list, so that nothing here needs the whole JSON type before dispatch is instantiated.
template <class List>
using OptionalAnswer = std::conditional_t<std::is_void_v<List>, void, std::optional<CommandAnswer>>;

// Reads the inputs from the I-th on, stopping at the first that fails, then hands the values to
// `run` with the entry. Without `services` the service inputs are left out.
template <std::size_t I, bool kServices, class C, class Run, class... Values>
auto read_and_run(const C& command, Run& run, CallInputs& in, Values&&... values) {
  if constexpr (I == std::tuple_size_v<decltype(command.inputs)>) {
    return CommandAnswer(run(command, std::forward<Values>(values)...));
  } else if constexpr (!kServices && input::Service<std::tuple_element_t<I, decltype(command.inputs)>>) {
    return read_and_run<I + 1, kServices>(command, run, in, std::forward<Values>(values)...);
  } else {
    auto value = std::get<I>(command.inputs).read(in);
    if (!value) return refuse(std::move(value).error());
    return read_and_run<I + 1, kServices>(command, run, in, std::forward<Values>(values)...,
                                          std::move(*value));
  }
}

// Finds the call's name among the commands from the I-th on; only a byte-exact whole name matches.
template <std::size_t I, bool kServices, class List, class Run>
auto dispatch_from(const List& list, Run& run, CommandServices* services, CommandCall& call,
                   ShellContext& context) {
  if constexpr (I == std::tuple_size_v<List>) {
    return OptionalAnswer<List>();
  } else {
    const auto& command = std::get<I>(list);
    if (call.name != command.name) return dispatch_from<I + 1, kServices>(list, run, services, call, context);
    CallInputs in{call, context, Arguments(command.name, call.body), services};
    return answered(read_and_run<0, kServices>(command, run, in));
  }
}

// Runs an entry's own body.
struct RunBody {
  template <class C, class... Values>
  auto operator()(const C& command, Values&&... values) const {
    return command.body(std::forward<Values>(values)...);
  }
};

}  // namespace detail

/// The dispatch function over a command list: a call whose name is one of the list's is answered
/// by that command's body; any other is released. Instantiated where the bodies' result types are
/// whole, in a source that includes the whole JSON library.
template <class... Commands>
CommandDispatch make_dispatch(const std::tuple<Commands...>& list,
                              std::shared_ptr<CommandServices> services) {
  return [list, services = std::move(services)](CommandCall& call, ShellContext& context) {
    detail::RunBody run;
    return detail::dispatch_from<0, true>(list, run, services.get(), call, context);
  };
}

/// The dispatch function of a command list with `stand_in` in place of every body: it matches and
/// reads the inputs as the shell does, then calls stand_in(entry, values...) with the values of the
/// call's inputs (the services left out) and answers with its result. For tests and benchmarks.
template <class StandIn, class... Commands>
CommandDispatch make_stand_in_dispatch(const std::tuple<Commands...>& list,
                                       std::shared_ptr<StandIn> stand_in) {
  return [list, stand_in = std::move(stand_in)](CommandCall& call, ShellContext& context) {
    return detail::dispatch_from<0, false>(list, *stand_in, nullptr, call, context);
  };
}

/// The shell's own commands with `stand_in` in place of every body.
template <class StandIn>
CommandDispatch make_stand_in_dispatch(std::shared_ptr<StandIn> stand_in) {
  return make_stand_in_dispatch(kShellCommandList, std::move(stand_in));
}

/// The names of the shell's commands, in table order.
inline constexpr auto kShellCommandNames = velko::command_names(kShellCommandList);

/// The names and grants of the shell's commands, in table order.
inline constexpr auto kShellCommandGrants = velko::command_grants(kShellCommandList);

/// Whether no two names of a list are the same; dispatch would never reach the second.
template <std::size_t N>
constexpr bool names_are_distinct(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}
static_assert(names_are_distinct(kShellCommandNames), "two entries of kShellCommandList share a name");

}  // namespace velko
