// libFuzzer target for the access decision. Input: "pattern\nlabel\norigin".
//
// The window-label glob is compared with a plain reference matcher on the
// pattern and label. The shell's rules then judge the origin for the label
// and for "main": anything admitted comes from the window "main" and is the
// built-in page or an https origin of the application host or of a subdomain
// of the platform domain, on the default port, without credentials and
// without a trailing dot; conversely every such origin is admitted. All six
// commands get the same answer, as they share their grants.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acl/acl.h"
#include "bridge/command_table.h"
#include "bridge/shell_access.h"
#include "fuzz_support.h"
#include "runtime/ipc.h"
#include "url/url.h"

namespace {

using namespace velko;
using fuzz::check;
using fuzz::take_line;

// Whole-text glob by dynamic programming: '*' any run, '?' one byte.
bool reference_glob(std::string_view pattern, std::string_view text) {
  std::vector<std::vector<char>> m(pattern.size() + 1, std::vector<char>(text.size() + 1, 0));
  m[pattern.size()][text.size()] = 1;
  for (std::size_t p = pattern.size(); p-- > 0;) {
    for (std::size_t t = text.size() + 1; t-- > 0;) {
      if (pattern[p] == '*') {
        m[p][t] = m[p + 1][t] || (t < text.size() && m[p][t + 1]);
      } else if (t < text.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
        m[p][t] = m[p + 1][t + 1];
      }
    }
  }
  return m[0][0];
}

bool labels_non_empty(std::string_view host) {
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const auto end = dot == std::string_view::npos ? host.size() : dot;
    if (end == start) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Whether the origin is one the rules are meant to admit, judged from its parsed parts.
bool meant_to_admit(std::string_view origin) {
  if (origin == ipc::kAssetOrigin) return true;
  auto url = url::parse(origin);
  if (!url || url->scheme() != "https" || url->port() || !url->username().empty() ||
      !url->password().empty()) {
    return false;
  }
  const std::string host = url->host();
  const std::string tail = "." + std::string(VELKO_PLATFORM_DOMAIN);
  if (host == VELKO_APP_HOST) return true;
  return host.size() > tail.size() && host.ends_with(tail) &&
         labels_non_empty(std::string_view(host).substr(0, host.size() - tail.size()));
}

const acl::AccessRules& rules() {
  static const acl::AccessRules value = shell_access_rules(VELKO_APP_HOST, VELKO_PLATFORM_DOMAIN);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view pattern = take_line(rest);
  const std::string_view label = take_line(rest);
  const std::string_view origin = rest;

  if (pattern.size() <= 64 && label.size() <= 64) {
    check(acl::GlobPattern(std::string(pattern)).matches(label) == reference_glob(pattern, label),
          "the label glob matches exactly what the reference matches");
  }

  const CallOrigin caller = ipc::classify_origin(origin);
  for (const std::string_view window : {label, std::string_view("main")}) {
    std::optional<bool> first;
    for (const CommandGrant& command : kShellCommandGrants) {
      const bool admitted = acl::decide(rules(), acl::CallContext{command.name, window, window, caller});
      if (command.grant == Grant::none) {
        check(!admitted, "a command that grants no page is refused");
        continue;
      }
      if (!first) first = admitted;
      check(admitted == *first, "the commands granted to the panel share one answer");
      if (admitted) {
        check(window == "main", "only the window \"main\" is admitted");
        if (!caller.local) fuzz::check_admitted_origin(origin, VELKO_APP_HOST, VELKO_PLATFORM_DOMAIN);
      }
    }
    if (window == "main" && first)
      check(*first == meant_to_admit(origin), "every origin meant to be trusted is admitted");
  }
  return 0;
}
