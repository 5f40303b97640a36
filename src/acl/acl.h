#pragma once
// The access-control engine: permission catalogues and capabilities are
// resolved once, at assembly, into per-command entries; every page call is
// then admitted or refused against those entries before it reaches dispatch.
// Pure: no GTK, no global state; the caller's origin is parsed with the same
// URL parser the rest of the shell uses, so hosts are compared canonically.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/command.h"
#include "runtime/result.h"
#include "url/url.h"

namespace velko::acl {

/// Whether a permission grants or withholds its commands.
enum class Effect { allow, deny };

/// One named permission of a catalogue, allowing or denying a list of commands.
struct Permission {
  std::string identifier;             ///< name within its catalogue, e.g. "allow-tts-speak"
  Effect effect = Effect::allow;      ///< allow or deny
  std::vector<std::string> commands;  ///< full command names as pages send them
};

/// A named group of permissions of the same catalogue, e.g. "default".
struct PermissionSet {
  std::string identifier;                ///< name within its catalogue
  std::vector<std::string> permissions;  ///< identifiers of permissions of the same catalogue
};

/// A catalogue of permissions; the application's own one has an empty prefix.
struct Catalogue {
  /// "" for the application's own catalogue, else e.g. "core:window"; a
  /// capability names its members as "<prefix>:<identifier>".
  std::string prefix;
  std::vector<Permission> permissions;  ///< the permissions, in declaration order
  std::vector<PermissionSet> sets;      ///< the sets, in declaration order
};

/// What one capability grants, and to which windows and pages.
struct Capability {
  std::string identifier;                ///< e.g. "panel-access"
  std::vector<std::string> windows;      ///< window-label glob patterns
  std::vector<std::string> webviews;     ///< web-view-label glob patterns; may be empty
  bool local = false;                    ///< whether the application's own pages are admitted
  std::vector<std::string> remote_urls;  ///< URL patterns of admitted remote pages, in order
  std::vector<std::string> permissions;  ///< permission or set identifiers, in order
};

/// A glob over labels: '*' matches any run of bytes, '?' one byte, all else itself.
class GlobPattern {
 public:
  /// Accepts every text; a glob cannot be malformed.
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  /// Whether the whole label matches.
  bool matches(std::string_view label) const;
  /// The pattern as written.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// A remote-page pattern: "https://host" or "https://*.domain", optionally
/// followed by a path glob, a query and a fragment. Hosts compare in canonical
/// form; a trailing-dot host and a port the pattern does not name never match.
class UrlPattern {
 public:
  /// Parses a pattern; the error says what is wrong with it.
  static Result<UrlPattern, std::string> parse(std::string_view text);
  /// Whether the document origin or address (e.g. "https://app.velko.io") matches.
  bool matches(std::string_view address) const;
  /// Whether an already parsed document address matches.
  bool matches(const url::Url& address) const;
  /// The pattern as written.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string host_;  // Canonical host, or the domain after "*." when wildcard_ is set.
  bool wildcard_ = false;
  std::optional<std::uint16_t> port_;
  std::optional<GlobPattern> path_;  // Absent: any path.
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

/// Where a resolved entry admits calls from.
struct ExecutionContext {
  bool local = false;                ///< true: the application's own pages
  std::optional<UrlPattern> remote;  ///< set exactly when local is false
};

/// One resolved grant of a command: context, window patterns, web-view patterns; no scope.
struct ResolvedEntry {
  ExecutionContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
};

/// Command name to its entries, in resolution order.
using CommandEntries = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

/// The resolved rules every call consults.
struct AccessRules {
  CommandEntries permitted;        ///< entries from allow permissions
  CommandEntries refused;          ///< entries from deny permissions
  bool has_app_catalogue = false;  ///< the application has its own catalogue; every command is checked anyway
};

/// Resolves the capabilities over the catalogues; fails on an unknown permission or a malformed pattern.
Result<AccessRules, std::string> resolve(const std::vector<Catalogue>& catalogues,
                                         const std::vector<Capability>& capabilities, bool has_app_catalogue);

/// One page call as the decision sees it.
struct CallContext {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  const CallOrigin& origin;
};

/// Whether an entry admits the call's origin, window and web view (the command is not looked at).
bool entry_matches(const ResolvedEntry& entry, const CallContext& call);

/// The permitted entries that match the call; empty when the call is refused.
std::vector<const ResolvedEntry*> matching_entries(const AccessRules& rules, const CallContext& call);

/// True when the call is admitted: no refused entry matches and at least one permitted entry does.
bool decide(const AccessRules& rules, const CallContext& call);

/// "Command {} not allowed by ACL", filled with the name as sent.
std::string not_allowed_message(std::string_view command);

/// "Command {} not found", filled with the name as sent.
std::string not_found_message(std::string_view command);

}  // namespace velko::acl
