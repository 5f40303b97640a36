#pragma once
// The permission table: what the shell answers when a page asks the web
// engine for a powerful feature, by kind and by whether the asking page is
// trusted (acl::TrustedPages). Pure: the GTK glue (gtk/permissions.cc)
// turns the engine's requests into kinds, asks the user where the table says
// so, and applies the verdict; every choice is made here.
//
// The one rule behind the table: a page outside the platform never gets a
// feature, and is never allowed to put a question in front of the user; the
// panel gets what an admin console plausibly needs, with the user asked
// before anything that watches them.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/ui_language.h"

namespace velko::permissions {

/// Every kind of request the web engine can put to the shell.
enum class Kind : std::uint8_t {
  notifications,
  geolocation,
  camera,
  microphone,
  display_capture,
  media_key_system,
  pointer_lock,
  website_data_access,
  clipboard_read,
  device_info,
  other,  ///< a request type the shell does not know (a newer engine's)
};

/// What the table says for one kind and one kind of page.
enum class Rule : std::uint8_t { grant, ask, refuse };

/// One row of the table.
struct Entry {
  Kind kind;
  std::string_view id;     ///< a stable name for logs and tests, e.g. "pointer-lock"
  std::string_view name;   ///< the name the Permissions API uses for the kind, "" when it has none
  Rule trusted;            ///< for pages of the platform and the shell's own pages
  Rule foreign;            ///< for every other page
  std::string_view wants;  ///< what the page wants, as the dialog words it ("know your location")
  std::string_view why;    ///< why the rule is what it is
};

/// The whole table, one row per kind, in the order of Kind.
std::span<const Entry> table();

/// The row of a kind.
const Entry& entry(Kind kind);

/// The rule for a kind asked by a trusted or a foreign page.
Rule rule(Kind kind, bool trusted);

/// The kind a Permissions API name stands for; Kind::other for a name the table does not list.
Kind kind_of_name(std::string_view name);

/// The user's answers to the dialog, per origin and kind; kept for the
/// lifetime of the process only, so that nothing outlives the shell.
class Answers {
 public:
  /// The remembered answer: true allowed, false denied, nullopt never asked.
  std::optional<bool> find(std::string_view origin, Kind kind) const;
  /// Keeps the answer for the origin and kind, replacing an earlier one.
  void remember(std::string_view origin, Kind kind, bool allowed);

 private:
  std::map<std::pair<std::string, Kind>, bool, std::less<>> answers_;
};

/// What to do with one request.
struct Verdict {
  enum class Action : std::uint8_t { allow, deny, ask };
  Action action = Action::deny;
  std::vector<Kind> ask;  ///< for ask: the kinds the user has not answered yet, in request order
};

/// The verdict on a request for all of these kinds at once (a camera and a
/// microphone come as one request): denied when any kind is refused or was
/// denied before, allowed when every kind is granted or was allowed before,
/// else the user is asked about the kinds still open. No kinds at all is denied.
Verdict decide(std::span<const Kind> kinds, bool trusted, std::string_view origin, const Answers& answers);

/// The state the Permissions API reports for a name.
enum class State : std::uint8_t { granted, denied, prompt };

/// What `navigator.permissions.query` answers, so that it foretells what a request would get.
State query_state(std::string_view name, bool trusted, std::string_view origin, const Answers& answers);

/// The texts of the dialog that asks the user about a request.
struct Prompt {
  std::string title;     ///< e.g. "https://app.velko.io wants to know your location"
  std::string question;  ///< the dialog's main line
  std::string detail;    ///< the line below it
};

/// How the dialog's texts are worded: through the shell's catalogue, in the direction of its language.
struct Wording {
  /// The catalogue's translation of an English text of the table (gettext's contract: the text
  /// itself when there is none); nullptr keeps the English.
  const char* (*translate)(const char* english) = nullptr;
  TextDirection direction = TextDirection::left_to_right;
};

/// The dialog's texts for an origin asking for these kinds (at least one); in a right-to-left
/// language the origin is isolated (window/locale_text.h).
Prompt prompt_for(std::string_view origin, std::span<const Kind> kinds, const Wording& wording = {});

}  // namespace velko::permissions
