#pragma once
// The shell's access data: its own catalogue of twelve permissions, the core
// catalogues the runtime contributes, and the one capability "panel-access"
// that grants them to the panel window, resolved into rules.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl/acl.h"
#include "acl/trusted_pages.h"

namespace velko {

struct CommandGrant;  // bridge/command_table.h

/// The catalogue of a command list: "allow-" and "deny-" for each command, whatever its grant.
acl::Catalogue command_catalogue(std::span<const CommandGrant> commands);

/// The allows a capability lists for the commands whose entry grants them to the panel's pages.
std::vector<std::string> panel_allows(std::span<const CommandGrant> commands);

/// The application's own catalogue: "allow-" and "deny-" for each command of the command list.
acl::Catalogue shell_app_catalogue();

/// The runtime's core catalogues, one per module, each with its "default" set.
std::vector<acl::Catalogue> core_catalogues();

/// The capability "panel-access" for the given application host and platform domain: the core
/// default sets and the allow of each command whose entry grants it to the panel.
acl::Capability panel_access_capability(std::string_view app_host, std::string_view platform_domain);

/// The resolved rules, or why they could not be resolved (a malformed host).
Result<acl::AccessRules, std::string> try_shell_access_rules(std::string_view app_host,
                                                             std::string_view platform_domain);

/// The resolved rules; a failure is fatal (message on standard error, then abort).
acl::AccessRules shell_access_rules(std::string_view app_host, std::string_view platform_domain);

/// The resolved rules for the build-time application host and platform domain.
acl::AccessRules shell_access_rules();

/// The pages "panel-access" admits (the shell's own, the application host, the platform's
/// subdomains), for the services that trust a page without a command; a failure is fatal.
acl::TrustedPages shell_trusted_pages(std::string_view app_host, std::string_view platform_domain);

/// The trusted pages for the build-time application host and platform domain.
acl::TrustedPages shell_trusted_pages();

}  // namespace velko
