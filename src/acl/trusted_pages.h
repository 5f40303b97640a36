#pragma once
// The pages a capability trusts, whatever they ask for. The access decision
// admits a call by its command, window and origin; the shell's other services
// (permission requests, and any later window of the shell's own) need only
// the origin half of that decision. It is taken from the capability itself
// and matched with the same patterns, so the two can never disagree on which
// page is the shell's own.

#include <string>
#include <string_view>
#include <vector>

#include "acl/acl.h"
#include "runtime/command.h"
#include "runtime/result.h"

namespace velko::acl {

/// The origins one capability admits: the application's own pages when it
/// admits them, and every remote page its URL patterns match.
class TrustedPages {
 public:
  /// Trusts nothing.
  TrustedPages() = default;
  /// The pages the capability admits; fails on a malformed URL pattern.
  static Result<TrustedPages, std::string> from_capability(const Capability& capability);

  /// Whether a document of this origin is trusted, decided as the access rules decide it.
  bool contains(const CallOrigin& origin) const;

  /// The trusted origins that can be written out one by one ("https://app.velko.io",
  /// and the asset origin when local pages are trusted); a host wildcard has no such
  /// form and is left out.
  std::vector<std::string> listed_origins() const;

 private:
  bool local_ = false;
  std::vector<UrlPattern> remote_;
  std::vector<std::string> listed_;
};

}  // namespace velko::acl
