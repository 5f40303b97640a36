#include "acl/trusted_pages.h"

#include "runtime/ipc.h"
#include "url/url.h"

namespace velko::acl {

Result<TrustedPages, std::string> TrustedPages::from_capability(const Capability& capability) {
  TrustedPages pages;
  pages.local_ = capability.local;
  if (capability.local) pages.listed_.emplace_back(ipc::kAssetOrigin);
  for (const auto& text : capability.remote_urls) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) return Unexpected{"invalid URL pattern " + text + ": " + pattern.error()};
    // A pattern without a host wildcard names one origin; the parser that
    // accepted the pattern also gives that origin its canonical spelling.
    if (text.find("://*.") == std::string::npos) {
      if (auto parsed = url::parse(text)) pages.listed_.push_back(parsed->origin());
    }
    pages.remote_.push_back(std::move(*pattern));
  }
  return pages;
}

bool TrustedPages::contains(const CallOrigin& origin) const {
  // The same two steps as an entry's context in the access decision: a local
  // document is trusted when local pages are, and a remote one when its origin
  // parses and one pattern matches it. "null" and other opaque origins parse
  // to nothing and are never trusted.
  if (origin.local) return local_;
  for (const auto& pattern : remote_) {
    if (pattern.matches(std::string_view(origin.origin))) return true;
  }
  return false;
}

std::vector<std::string> TrustedPages::listed_origins() const { return listed_; }

}  // namespace velko::acl
