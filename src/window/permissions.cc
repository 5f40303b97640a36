#include "window/permissions.h"

#include <array>

#include "window/locale_text.h"

// Marks a text for the catalogue (scripts/translations.sh finds it); the
// dialog looks it up when it is shown, through Wording::translate.
#define N_(text) text

namespace velko::permissions {
namespace {

// One row per kind, in the order of Kind; entry() relies on that order and
// the unit tests check it.
// TRANSLATORS: the texts of the permission table's rows finish the permission dialog's sentences "%s
// wants to %s" and "Allow %s to %s?", e.g. "know your location".
constexpr std::array<Entry, 11> kTable{{
    {Kind::notifications, "notifications", "notifications", Rule::grant, Rule::refuse,
     N_("show notifications"),
     "The panel tells the admin about work that finished while its window was in the background. Pages the "
     "shell already trusts with its commands may show a notification, which is far less than a command; a "
     "foreign page (a sign-in provider, a followed link) has no business on the desktop."},
    {Kind::geolocation, "geolocation", "geolocation", Rule::ask, Rule::refuse, N_("know your location"),
     "Where the user is belongs to the user: the panel may have a use for it, so the user decides, once per "
     "run. A foreign page never gets to put the question."},
    {Kind::camera, "camera", "camera", Rule::ask, Rule::refuse, N_("use your camera"),
     "Capture watches the user, so only the user may allow it, and only for the platform's own pages."},
    {Kind::microphone, "microphone", "microphone", Rule::ask, Rule::refuse, N_("use your microphone"),
     "Capture listens to the user, so only the user may allow it, and only for the platform's own pages."},
    {Kind::display_capture, "display-capture", "display-capture", Rule::ask, Rule::refuse,
     N_("see your screen"),
     "A shared screen shows everything on it, other programs included, so only the user may allow it, and "
     "only for the platform's own pages."},
    {Kind::media_key_system, "media-key-system", "", Rule::refuse, Rule::refuse, N_("play protected media"),
     "The panel plays no protected media, encrypted media is off in the web view, and allowing a decryption "
     "module could mean installing one behind the user's back."},
    {Kind::pointer_lock, "pointer-lock", "", Rule::refuse, Rule::refuse, N_("take over your mouse pointer"),
     "An admin console has no use for capturing the mouse, and a locked, hidden pointer is a way to trap the "
     "user in the window. The engine allows it when nobody answers, so the table has to say no."},
    {Kind::website_data_access, "website-data-access", "storage-access", Rule::refuse, Rule::refuse,
     N_("use its cookies inside this page"),
     "Only a frame of another site asks this. The platform's hosts are one site and never need it; a foreign "
     "frame given its cookies inside the panel could track the admin or act as the signed-in user."},
    {Kind::clipboard_read, "clipboard-read", "clipboard-read", Rule::refuse, Rule::refuse,
     N_("read your clipboard"),
     "Reading the clipboard without a paste would show the page whatever was copied elsewhere, a password "
     "for instance. The user's own paste (Ctrl+V, the context menu) still works: it is not a read request."},
    {Kind::device_info, "device-info", "", Rule::refuse, Rule::refuse,
     N_("list your cameras and microphones"),
     "The names and ids of capture devices single out the machine; an allowed camera or microphone request "
     "lets the engine pick the device without the page seeing the list."},
    {Kind::other, "other", "", Rule::refuse, Rule::refuse, N_("use a feature this program does not know"),
     "A kind of request the shell was not written for is refused until someone decides about it here."},
}};

const char* translated(const Wording& wording, const char* english) {
  return wording.translate ? wording.translate(english) : english;
}

// The table's texts are string literals, so their bytes end in a NUL.
const char* translated(const Wording& wording, std::string_view english) {
  return translated(wording, english.data());
}

std::string joined_wants(std::span<const Kind> kinds, const Wording& wording) {
  std::string text;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const char* wants = translated(wording, entry(kinds[i]).wants);
    if (i == 0) {
      text = wants;
    } else if (i + 1 == kinds.size()) {
      // TRANSLATORS: the last two of the things a page wants, e.g. "use your camera and use your microphone".
      text = substitute(translated(wording, N_("%s and %s")), {text, wants});
    } else {
      // TRANSLATORS: two of several things a page wants, e.g. "use your camera, use your microphone".
      text = substitute(translated(wording, N_("%s, %s")), {text, wants});
    }
  }
  return text;
}

}  // namespace

std::span<const Entry> table() { return kTable; }

const Entry& entry(Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kTable.size() ? kTable[index] : kTable.back();
}

Rule rule(Kind kind, bool trusted) {
  const Entry& row = entry(kind);
  return trusted ? row.trusted : row.foreign;
}

Kind kind_of_name(std::string_view name) {
  if (name.empty()) return Kind::other;
  for (const Entry& row : kTable) {
    if (row.name == name) return row.kind;
  }
  return Kind::other;
}

std::optional<bool> Answers::find(std::string_view origin, Kind kind) const {
  auto it = answers_.find({std::string(origin), kind});
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

void Answers::remember(std::string_view origin, Kind kind, bool allowed) {
  answers_[{std::string(origin), kind}] = allowed;
}

Verdict decide(std::span<const Kind> kinds, bool trusted, std::string_view origin, const Answers& answers) {
  Verdict verdict;
  if (kinds.empty()) return verdict;
  for (Kind kind : kinds) {
    switch (rule(kind, trusted)) {
      case Rule::refuse:
        return Verdict{};
      case Rule::grant:
        break;
      case Rule::ask:
        if (auto known = answers.find(origin, kind)) {
          if (!*known) return Verdict{};
        } else {
          verdict.ask.push_back(kind);
        }
        break;
    }
  }
  verdict.action = verdict.ask.empty() ? Verdict::Action::allow : Verdict::Action::ask;
  return verdict;
}

State query_state(std::string_view name, bool trusted, std::string_view origin, const Answers& answers) {
  const Kind kind = kind_of_name(name);
  switch (rule(kind, trusted)) {
    case Rule::grant:
      return State::granted;
    case Rule::refuse:
      return State::denied;
    case Rule::ask:
      break;
  }
  auto known = answers.find(origin, kind);
  if (!known) return State::prompt;
  return *known ? State::granted : State::denied;
}

Prompt prompt_for(std::string_view origin, std::span<const Kind> kinds, const Wording& wording) {
  const std::string wants = joined_wants(kinds, wording);
  // The origin is a name inside the sentence; what the page wants is part of it.
  const std::string who = isolate(origin, wording.direction);
  // TRANSLATORS: the permission dialog's title: the origin of the page, then what it wants, e.g.
  // "https://app.example.com wants to know your location".
  const char* title = translated(wording, N_("%s wants to %s"));
  // TRANSLATORS: the permission dialog's question, with the same two parts.
  const char* question = translated(wording, N_("Allow %s to %s?"));
  return Prompt{substitute(title, {who, wants}), substitute(question, {who, wants}),
                translated(wording, N_("Your answer is remembered until the program closes."))};
}

}  // namespace velko::permissions
