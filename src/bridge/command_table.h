#pragma once
// The shell's own command table. Each command is declared once, in
// kShellCommandList below: its name, the inputs its body takes in order
// (values the shell supplies, then page arguments by key) and the body, a call
// on the object that implements the commands (ShellCommandBodies in
// shell_commands.h; tests fake it). Dispatch, the permission list of the access rules and the tests'
// tables are all made from that list.
//
// Adding a command is one entry here, its body on the implementing objects,
// and its tests.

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
#include "update/update_download.h"

namespace velko {

/// What one call's inputs are read from; the arguments are read once, on the first lookup.
struct CallInputs {
  CommandCall& call;
  ShellContext& context;
  Arguments arguments;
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
/// with S free of escapes is handed out of the call as it is, anything else is read as Text.
struct Chunk {
  std::string_view key;
  Result<std::string_view, CommandError> read(CallInputs& in) const;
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

}  // namespace input

/// One command: its name, the inputs of its body in order, and the body, called with the
/// implementing object and the inputs' values.
template <class Body, class... Inputs>
struct Command {
  std::string_view name;
  std::tuple<Inputs...> inputs;
  Body body;
};
template <class Body, class... Inputs>
Command(std::string_view, std::tuple<Inputs...>, Body) -> Command<Body, Inputs...>;

/// The inputs of a declaration, in the order the body takes them.
template <class... Inputs>
constexpr std::tuple<Inputs...> takes(Inputs... inputs) {
  return {inputs...};
}

/// The page arguments of tts_speak.
struct SpeakArgs {
  std::string text;
  std::optional<std::string> lang;
  float rate = 1.0f;
};

/// The six commands of the shell.
inline constexpr auto kShellCommandList = std::tuple{
    Command{"tts_available", takes(), [](auto& bodies) { return bodies.tts_available(); }},
    Command{"tts_speak", takes(input::Text{"text"}, input::OptionalText{"lang"}, input::Number{"rate", 1.0f}),
            [](auto& bodies, std::string_view text, std::optional<std::string> lang, float rate) {
              return bodies.tts_speak(SpeakArgs{std::string(text), std::move(lang), rate});
            }},
    Command{"tts_stop", takes(), [](auto& bodies) { return bodies.tts_stop(); }},
    Command{"velko_update_begin",
            takes(input::App{}, input::Managed<UpdateDownload>{"UpdateDownload"}, input::Text{"filename"},
                  input::OptionalUnsigned{"total"}),
            [](auto& bodies, AppHandle& app, UpdateDownload& state, std::string_view filename,
               std::optional<std::uint64_t> total) {
              return bodies.velko_update_begin(app, state, std::string(filename), total);
            }},
    Command{"velko_update_chunk",
            takes(input::App{}, input::Managed<UpdateDownload>{"UpdateDownload"}, input::Chunk{"data"}),
            [](auto& bodies, AppHandle& app, UpdateDownload& state, std::string_view data) {
              return bodies.velko_update_chunk(app, state, data);
            }},
    Command{"velko_update_install",
            takes(input::App{}, input::Managed<UpdateDownload>{"UpdateDownload"}, input::Origin{}),
            [](auto& bodies, AppHandle& app, UpdateDownload& state, std::string_view origin) {
              return bodies.velko_update_install(app, state, origin);
            }},
};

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
// only the declaration of Json.
CommandAnswer refuse(CommandError error);
std::optional<CommandAnswer> answered(CommandAnswer answer);

// What dispatch returns, empty when no command took the call and it is released. A type that
// depends on the list, so that nothing here needs the whole JSON type before dispatch is instantiated.
template <class List>
using OptionalAnswer = std::conditional_t<std::is_void_v<List>, void, std::optional<CommandAnswer>>;

// Reads the inputs from the I-th on, stopping at the first that fails, then runs the body.
template <std::size_t I, class C, class Bodies, class... Values>
auto read_and_run(const C& command, Bodies& bodies, CallInputs& in, Values&&... values) {
  if constexpr (I == std::tuple_size_v<decltype(command.inputs)>) {
    return CommandAnswer(command.body(bodies, std::forward<Values>(values)...));
  } else {
    auto value = std::get<I>(command.inputs).read(in);
    if (!value) return refuse(std::move(value).error());
    return read_and_run<I + 1>(command, bodies, in, std::forward<Values>(values)..., std::move(*value));
  }
}

// Finds the call's name among the commands from the I-th on; only a byte-exact whole name matches.
template <std::size_t I, class List, class Bodies>
auto dispatch_from(const List& list, Bodies& bodies, CommandCall& call, ShellContext& context) {
  if constexpr (I == std::tuple_size_v<List>) {
    return OptionalAnswer<List>();
  } else {
    const auto& command = std::get<I>(list);
    if (call.name != command.name) return dispatch_from<I + 1>(list, bodies, call, context);
    CallInputs in{call, context, Arguments(command.name, call.body)};
    return answered(read_and_run<0>(command, bodies, in));
  }
}

}  // namespace detail

/// The dispatch function over a command list: a call whose name is one of the list's is answered
/// by that command; any other is released. Instantiated where the implementing object is known,
/// in a source that includes the whole JSON library.
template <class Bodies, class... Commands>
CommandDispatch make_dispatch(const std::tuple<Commands...>& list, std::shared_ptr<Bodies> bodies) {
  return [list, bodies = std::move(bodies)](CommandCall& call, ShellContext& context) {
    return detail::dispatch_from<0>(list, *bodies, call, context);
  };
}

/// The dispatch function of the shell's six commands over `bodies`.
template <class Bodies>
CommandDispatch make_command_dispatch(std::shared_ptr<Bodies> bodies) {
  return make_dispatch(kShellCommandList, std::move(bodies));
}

/// The names of the shell's commands, in table order.
inline constexpr auto kShellCommandNames = command_names(kShellCommandList);

}  // namespace velko
