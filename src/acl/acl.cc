#include "acl/acl.h"

#include <initializer_list>
#include <set>
#include <utility>

namespace velko::acl {
namespace {

// The parts one after another, in one allocation.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: on a mismatch after a '*',
  // let that star swallow one more byte and retry. Linear in practice and
  // never exponential, so a hostile label cannot stall the UI thread.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // A star in the pattern is a wildcard even where the label has a '*' of
    // its own; taken as a literal, it would leave no backtrack point.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// True when every dot-separated label of the text is non-empty.
bool labels_non_empty(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::size_t end = dot == std::string_view::npos ? text.size() : dot;
    if (end == start) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The caller's origin parsed once per decision rather than once per entry;
// nullopt for a local caller and for an opaque origin such as "null", which
// no remote pattern matches.
std::optional<url::Url> parse_origin(const CallOrigin& origin) {
  if (origin.local) return std::nullopt;
  auto parsed = url::parse(origin.origin);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

bool context_matches(const ExecutionContext& context, const CallOrigin& origin, const url::Url* remote) {
  if (context.local) return origin.local;
  if (origin.local || !context.remote || remote == nullptr) return false;
  return context.remote->matches(*remote);
}

bool any_glob_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

bool GlobPattern::matches(std::string_view label) const { return glob_match(text_, label); }

Result<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  UrlPattern pattern;
  pattern.text_ = std::string(text);

  // The host wildcard is taken off before the URL parser sees the pattern, so
  // that the remaining domain is canonicalised exactly like a caller's host.
  std::string plain(text);
  std::size_t authority = plain.find("://");
  if (authority == std::string::npos) return Unexpected{std::string("not an absolute URL")};
  authority += 3;
  if (plain.compare(authority, 2, "*.") == 0) {
    pattern.wildcard_ = true;
    plain.erase(authority, 2);
  }

  auto parsed = url::parse(plain);
  if (!parsed) return Unexpected{std::string(url::describe(parsed.error().kind))};
  const url::Url& u = *parsed;
  if (u.scheme() != "https") return Unexpected{std::string("only https patterns are supported")};
  if (!u.username().empty() || !u.password().empty()) {
    return Unexpected{std::string("a pattern carries no credentials")};
  }
  pattern.host_ = u.host();
  if (pattern.host_.empty()) return Unexpected{std::string("empty host")};
  if (pattern.host_.find('*') != std::string::npos) {
    return Unexpected{std::string("a wildcard is allowed only as the first label")};
  }
  if (pattern.wildcard_ && !labels_non_empty(pattern.host_)) {
    return Unexpected{std::string("a wildcard needs a domain after it")};
  }
  pattern.port_ = u.port();

  // An empty or "/" path stands for every path; anything longer is a glob.
  std::string path = u.pathname();
  if (!path.empty() && path != "/") pattern.path_.emplace(std::move(path));
  if (auto query = u.query()) pattern.query_.emplace(*query);
  if (auto fragment = u.fragment()) pattern.fragment_.emplace(*fragment);
  return pattern;
}

bool UrlPattern::matches(std::string_view address) const {
  auto parsed = url::parse(address);
  // "null" and other opaque origins do not parse as absolute URLs and match nothing.
  return parsed && matches(*parsed);
}

bool UrlPattern::matches(const url::Url& u) const {
  if (u.scheme() != "https") return false;
  // A document origin never carries user info, so an address with any is not
  // a caller the patterns could mean; "https://u@app.velko.io" is refused.
  if (!u.username().empty() || !u.password().empty()) return false;
  // A port other than the scheme's default is a different origin; it is
  // admitted only when the pattern names that port.
  if (u.port() != port_) return false;

  // Hosts are compared in the parser's canonical form: lower case, IDNA
  // mapped to punycode. A trailing dot is kept by the parser, so
  // "app.velko.io." is not "app.velko.io" and is refused: the web view treats
  // it as a distinct origin, and trusting it would widen the admitted set for
  // no real caller.
  std::string host = u.host();
  if (wildcard_) {
    if (host.size() <= host_.size() + 1) return false;
    std::size_t split = host.size() - host_.size() - 1;
    if (host[split] != '.' || host.compare(split + 1, std::string::npos, host_) != 0) return false;
    if (!labels_non_empty(std::string_view(host).substr(0, split))) return false;
  } else if (host != host_) {
    return false;
  }

  if (path_ && !path_->matches(u.pathname())) return false;
  if (query_) {
    auto query = u.query();
    if (!query || !glob_match(*query_, *query)) return false;
  }
  if (fragment_) {
    auto fragment = u.fragment();
    if (!fragment || !glob_match(*fragment_, *fragment)) return false;
  }
  return true;
}

Result<AccessRules, std::string> resolve(const std::vector<Catalogue>& catalogues,
                                         const std::vector<Capability>& capabilities,
                                         bool has_app_catalogue) {
  AccessRules rules;
  rules.has_app_catalogue = has_app_catalogue;

  auto find_catalogue = [&](std::string_view prefix) -> const Catalogue* {
    for (const auto& catalogue : catalogues) {
      if (catalogue.prefix == prefix) return &catalogue;
    }
    return nullptr;
  };
  auto find_permission = [](const Catalogue& catalogue, std::string_view name) -> const Permission* {
    for (const auto& permission : catalogue.permissions) {
      if (permission.identifier == name) return &permission;
    }
    return nullptr;
  };

  for (const auto& capability : capabilities) {
    const std::string where = "capability " + capability.identifier + ": ";
    std::vector<ExecutionContext> contexts;
    if (capability.local) contexts.push_back(ExecutionContext{true, std::nullopt});
    for (const auto& text : capability.remote_urls) {
      auto pattern = UrlPattern::parse(text);
      if (!pattern) return Unexpected{joined({where, "invalid URL pattern ", text, ": ", pattern.error()})};
      contexts.push_back(ExecutionContext{false, std::move(*pattern)});
    }
    std::vector<GlobPattern> windows, webviews;
    for (const auto& text : capability.windows) windows.emplace_back(text);
    for (const auto& text : capability.webviews) webviews.emplace_back(text);

    // A command granted twice by the same capability keeps one set of entries.
    std::set<std::pair<Effect, std::string>, std::less<>> seen;
    auto grant = [&](const Permission& permission) {
      CommandEntries& target = permission.effect == Effect::allow ? rules.permitted : rules.refused;
      for (const auto& command : permission.commands) {
        if (!seen.emplace(permission.effect, command).second) continue;
        auto& entries = target[command];
        for (const auto& context : contexts) entries.push_back(ResolvedEntry{context, windows, webviews});
      }
    };

    for (const auto& identifier : capability.permissions) {
      std::size_t colon = identifier.rfind(':');
      std::string_view prefix, name = identifier;
      if (colon != std::string::npos) {
        prefix = std::string_view(identifier).substr(0, colon);
        name = std::string_view(identifier).substr(colon + 1);
      }
      const Catalogue* catalogue = find_catalogue(prefix);
      if (!catalogue) return Unexpected{joined({where, "unknown permission ", identifier})};
      const PermissionSet* set = nullptr;
      for (const auto& candidate : catalogue->sets) {
        if (candidate.identifier == name) set = &candidate;
      }
      if (set) {
        for (const auto& member : set->permissions) {
          const Permission* permission = find_permission(*catalogue, member);
          if (!permission)
            return Unexpected{joined({where, "set ", identifier, " names unknown permission ", member})};
          grant(*permission);
        }
      } else if (const Permission* permission = find_permission(*catalogue, name)) {
        grant(*permission);
      } else {
        return Unexpected{joined({where, "unknown permission ", identifier})};
      }
    }
  }
  return rules;
}

namespace {

bool entry_admits(const ResolvedEntry& entry, const CallContext& call, const url::Url* remote) {
  if (!context_matches(entry.context, call.origin, remote)) return false;
  return any_glob_matches(entry.webviews, call.webview_label) ||
         any_glob_matches(entry.windows, call.window_label);
}

}  // namespace

bool entry_matches(const ResolvedEntry& entry, const CallContext& call) {
  const auto origin = parse_origin(call.origin);
  return entry_admits(entry, call, origin ? &*origin : nullptr);
}

std::vector<const ResolvedEntry*> matching_entries(const AccessRules& rules, const CallContext& call) {
  std::vector<const ResolvedEntry*> kept;
  // Without a permitted entry the call is refused whatever the refused entries say.
  auto permitted = rules.permitted.find(call.command);
  if (permitted == rules.permitted.end()) return kept;
  const auto origin = parse_origin(call.origin);
  const url::Url* remote = origin ? &*origin : nullptr;
  if (auto refused = rules.refused.find(call.command); refused != rules.refused.end()) {
    for (const auto& entry : refused->second) {
      if (entry_admits(entry, call, remote)) return kept;
    }
  }
  for (const auto& entry : permitted->second) {
    if (entry_admits(entry, call, remote)) kept.push_back(&entry);
  }
  return kept;
}

bool decide(const AccessRules& rules, const CallContext& call) {
  // Every command is checked, with or without a catalogue of the
  // application's own: a call no permitted entry admits is refused.
  return !matching_entries(rules, call).empty();
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace velko::acl
