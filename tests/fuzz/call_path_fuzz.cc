// libFuzzer target for a page call as the transport hands it over: the
// web-process module's message (origin, kind, name, body), here one input of
// the form "origin\nname\nkind\nbody" (the body runs to the end and may hold
// anything). Each input goes the way the transport takes it: body kind,
// origin classification, access decision, then the command table's argument
// extraction and the real command bodies, over a launcher that starts nothing
// and an update folder in a private $TMPDIR. Whatever the page sends, every
// step must answer without a crash, sanitizer report or broken promise, and
// the two JSON readers of the command table must read each body alike.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "acl/acl.h"
#include "bridge/command_table.h"
#include "bridge/shell_access.h"
#include "bridge/shell_commands.h"
#include "fuzz_support.h"
#include "runtime/ipc.h"
#include "update/update_commands.h"
#include "update/update_files.h"

namespace velko {
namespace {

using fuzz::check;
using fuzz::take_line;

const acl::AccessRules& rules() {
  static const acl::AccessRules value = shell_access_rules(VELKO_APP_HOST, VELKO_PLATFORM_DOMAIN);
  return value;
}

fuzz::FakeApp& app() {
  static fuzz::FakeApp value;
  return value;
}

// What the bodies may start: the speech client, its lookup, the desktop
// opener, or a file of the update folder; never anything through a shell.
void check_requests(const fuzz::FakeLauncher& launcher) {
  const std::string folder = update_folder_path().native() + "/";
  for (const auto& request : launcher.requests) {
    check(!request.argv.empty(), "a child has a program");
    const std::string& program = request.argv[0];
    check(program == "which" || program == "spd-say" || program == "xdg-open" || program.starts_with(folder),
          "a child is the speech client, its lookup, the opener or an update file");
  }
}

// Stands in for every body: records the command's name and what its inputs
// gave, for comparing two readings of one body; answers null.
class RecordingBodies final {
 public:
  std::string log;
  template <class C, class... Values>
  CommandAnswer operator()(const C& command, const Values&... values) {
    log += std::string(command.name);
    (note(values), ...);
    log += "\n";
    return CommandResult(Json(nullptr));
  }

 private:
  void note(std::string_view text) { log += " " + to_json_text(Json(std::string(text))); }
  void note(const std::string& text) { note(std::string_view(text)); }
  void note(const std::optional<std::string>& text) {
    if (text) return note(std::string_view(*text));
    log += " -";
  }
  void note(float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(rate));
    log += std::string(" ") + text;
  }
  void note(std::optional<std::uint64_t> total) {
    log += " " + (total ? std::to_string(*total) : std::string("-"));
  }
  // The shell's own objects say nothing about how the body was read.
  void note(const AppHandle&) {}
  void note(const UpdateDownload&) {}
};

// What the command table makes of a JSON body: the arguments a body got, or
// the rejection, with the reader's own words for a malformed body left out.
std::string reading_of(std::string_view name, const std::string& body) {
  auto bodies = std::make_shared<RecordingBodies>();
  ManagedStore store;
  store.manage(std::make_shared<UpdateDownload>());
  ShellContext context{app(), store};
  CommandCall call{std::string(name), JsonBody{body}, "main", "main", {}};
  auto answer = make_stand_in_dispatch(bodies)(call, context);
  if (!answer) return "unmatched";
  auto result = settle_now(std::move(*answer));
  check(result.has_value(), "recording bodies answer at once");
  if (result->has_value()) return bodies->log;
  std::string message = result->error().message;
  constexpr std::string_view kMalformed = ": malformed JSON body";
  if (const auto at = message.find(kMalformed); at != std::string::npos)
    message.resize(at + kMalformed.size());
  return "error " + message;
}

// The body with an integer beyond 64 bits under an unread first key, which
// must not change its answer; nullopt when it is not an object.
std::optional<std::string> with_big_integer_first(std::string_view body) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto open = body.find_first_not_of(kBlank);
  if (open == std::string_view::npos || body[open] != '{') return std::nullopt;
  const auto next = body.find_first_not_of(kBlank, open + 1);
  const bool empty = next != std::string_view::npos && body[next] == '}';
  std::string forced(body.substr(0, open + 1));
  forced += empty ? "\"~\":18446744073709551616" : "\"~\":18446744073709551616,";
  forced += body.substr(open + 1);
  return forced;
}

}  // namespace
}  // namespace velko

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velko::fuzz::private_tmpdir();
  (void)velko::rules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velko;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view origin = take_line(rest);
  const std::string_view name = take_line(rest);
  const std::string_view kind_text = take_line(rest);
  const std::string_view body = rest;

  // The message's shape, as the transport reads it; any other kind is refused.
  const auto kind = ipc::parse_body_kind(kind_text);
  check(kind.has_value() == (kind_text == "j" || kind_text == "b"), "only \"j\" and \"b\" name a body kind");
  if (!kind) return 0;
  CommandCall call;
  call.name = std::string(name);
  call.window_label = "main";
  call.webview_label = "main";
  if (*kind == ipc::BodyKind::bytes) {
    call.body = RawBytes{std::string(body)};
  } else {
    call.body = JsonBody{std::string(body)};
  }
  call.origin = ipc::classify_origin(origin);
  check(call.origin.local == (origin == ipc::kAssetOrigin), "only the asset origin is local");
  check(call.origin.origin == origin, "the origin is kept as the relay read it");

  // The access decision comes before anything else looks at the call.
  const bool admitted =
      acl::decide(rules(), acl::CallContext{call.name, call.window_label, call.webview_label, call.origin});
  if (admitted && !call.origin.local)
    fuzz::check_admitted_origin(origin, VELKO_APP_HOST, VELKO_PLATFORM_DOMAIN);
  if (!admitted) {
    const std::string answer = ipc::answer_text(CommandError{acl::not_allowed_message(call.name)});
    check(answer == "0Command " + call.name + " not allowed by ACL", "a refusal names the command as sent");
    return 0;
  }

  // Both JSON readers must make the same of every body.
  if (const auto* json = std::get_if<JsonBody>(&call.body)) {
    if (auto forced = with_big_integer_first(json->text)) {
      check(reading_of(call.name, json->text.str()) == reading_of(call.name, *forced),
            "both JSON readers give a body the same reading");
    }
  }

  // Half the inputs find a three-byte download in progress, so that chunk
  // and install get past their first checks; a third of the questions
  // before starting an installer are answered yes.
  auto download = std::make_shared<UpdateDownload>();
  if (size % 2 == 0) {
    const char* seed = size % 4 == 0 ? "seed.AppImage" : "seed.deb";
    check(velko_update_begin(*download, seed, std::nullopt).has_value(), "seed begin");
    check(velko_update_chunk(app(), *download, "QUJD").has_value(), "seed chunk");
    app().events.clear();
  }
  ManagedStore store;
  store.manage(download);
  fuzz::FakeLauncher launcher;
  CommandDispatch dispatch = make_shell_dispatch(launcher);
  ShellContext context{app(), store, call.origin.origin};
  app().agree = size % 3 == 0;
  std::optional<CommandAnswer> answered = dispatch(call, context);
  const std::string& sent_name = call.name;
  // Over the fake launcher and handle every deferred answer completes at once.
  std::optional<CommandResult> result;
  if (answered) {
    result = settle_now(std::move(*answered));
    check(result.has_value(), "a deferred answer over stand-ins completes at once");
  }

  bool in_table = false;
  for (std::string_view command : kShellCommandNames) in_table |= sent_name == command;
  check(result.has_value() == in_table, "dispatch answers exactly the listed commands");
  if (result) {
    const std::string answer = ipc::answer_text(*result);
    if (result->has_value()) {
      check(answer.starts_with("1"), "a value answers with 1");
      check(!nlohmann::json::parse(answer.substr(1), nullptr, false).is_discarded(), "a value is JSON text");
    } else {
      check(answer == "0" + result->error().message, "a rejection is the message unchanged");
    }
  }
  check_requests(launcher);
  for (const auto& prompt : app().prompts)
    check(prompt.origin == origin, "the question names the calling origin");
  const bool handed_off = sent_name == "velko_update_install" && result && result->has_value();
  check(app().exits.size() == (handed_off ? 1u : 0u), "only a hand-off schedules the exit");
  for (const auto& [status, delay] : app().exits) {
    check(status == 0 && delay == std::chrono::milliseconds(900),
          "the exit comes 900 ms later with status 0");
  }

  // The bodies write only into the update folder.
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::private_tmpdir())) {
    check(entry.path().filename() == "velko-update", "nothing is written beside the update folder");
  }
  app().events.clear();
  app().exits.clear();
  app().prompts.clear();
  fuzz::clear_update_folder();
  return 0;
}
