#include "bridge/shell_access.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "bridge/command_table.h"

namespace velko {
namespace {

// One module of the runtime: the commands its default set grants, and the
// ones it offers but leaves out of that set. Window and web-view grants are
// limited to queries and the two toggles the panel's own chrome uses; anything
// that resizes, retitles, closes or opens windows stays out.
struct CoreModule {
  std::string_view module;
  std::initializer_list<std::string_view> granted;
  std::initializer_list<std::string_view> withheld;
};

const CoreModule kCoreModules[] = {
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     {}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
    {"window",
     {"title",
      "inner_size",
      "is_maximized",
      "internal_toggle_maximize",
      "scale_factor",
      "inner_position",
      "outer_position",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "is_always_on_top",
      "is_always_on_bottom",
      "theme",
      "current_monitor",
      "primary_monitor",
      "available_monitors",
      "monitor_from_point",
      "cursor_position",
      "windows",
      "is_on_all_workspaces"},
     {"set_title", "set_size", "set_min_size", "set_position", "maximize", "minimize", "set_fullscreen",
      "close", "destroy", "create", "show", "hide", "set_always_on_top", "set_decorations"}},
    {"webview",
     {"internal_toggle_devtools", "webviews", "webview_position", "webview_size"},
     {"create_webview", "set_webview_size", "set_webview_position", "webview_close", "set_webview_zoom",
      "navigate"}},
    {"app",
     {"name", "version", "identifier", "framework_version", "default_window_icon", "theme", "locale",
      "bundle_kind"},
     {"set_theme", "show", "hide"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
    {"resources", {"close"}, {}},
    {"menu",
     {"create",
      "append_item",
      "prepend_item",
      "insert_item",
      "remove_item",
      "remove_item_at",
      "list_items",
      "find_item",
      "show_popup",
      "build_default",
      "attach_to_app",
      "attach_to_window",
      "item_text",
      "set_item_text",
      "item_enabled",
      "set_item_enabled",
      "set_item_accelerator",
      "item_checked",
      "set_item_checked",
      "set_item_icon",
      "detach_from_window",
      "destroy"},
     {}},
    {"tray",
     {"create", "remove", "find", "set_icon", "set_menu", "set_tooltip", "set_label", "set_visible",
      "set_menu_on_left_click", "icon_rect", "is_visible", "set_icon_template"},
     {}},
};

// The order in which the capability lists the core default sets.
constexpr std::string_view kCoreSetOrder[] = {"path",  "event",     "window", "webview", "app",
                                              "image", "resources", "menu",   "tray"};

std::string hyphenated(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Adds "allow-" and "deny-" for one command to the catalogue.
void add_pair(acl::Catalogue& catalogue, std::string_view local_name, const std::string& command) {
  catalogue.permissions.push_back({"allow-" + hyphenated(local_name), acl::Effect::allow, {command}});
  catalogue.permissions.push_back({"deny-" + hyphenated(local_name), acl::Effect::deny, {command}});
}

}  // namespace

acl::Catalogue command_catalogue(std::span<const CommandGrant> commands) {
  // Allows first, then denies, each in list order, for every listed command whatever its grant;
  // no default set, no scopes.
  acl::Catalogue catalogue;
  for (const CommandGrant& command : commands) {
    catalogue.permissions.push_back(
        {"allow-" + hyphenated(command.name), acl::Effect::allow, {std::string(command.name)}});
  }
  for (const CommandGrant& command : commands) {
    catalogue.permissions.push_back(
        {"deny-" + hyphenated(command.name), acl::Effect::deny, {std::string(command.name)}});
  }
  return catalogue;
}

std::vector<std::string> panel_allows(std::span<const CommandGrant> commands) {
  // A command that no page may call keeps its permissions in the catalogue but gets no allow here.
  std::vector<std::string> allows;
  for (const CommandGrant& command : commands) {
    if (command.grant == Grant::panel) allows.push_back("allow-" + hyphenated(command.name));
  }
  return allows;
}

acl::Catalogue shell_app_catalogue() { return command_catalogue(kShellCommandGrants); }

std::vector<acl::Catalogue> core_catalogues() {
  std::vector<acl::Catalogue> catalogues;
  for (const CoreModule& module : kCoreModules) {
    acl::Catalogue catalogue;
    catalogue.prefix = "core:" + std::string(module.module);
    acl::PermissionSet defaults{"default", {}};
    for (std::string_view name : module.granted) {
      add_pair(catalogue, name, catalogue.prefix + "|" + std::string(name));
      defaults.permissions.push_back("allow-" + hyphenated(name));
    }
    for (std::string_view name : module.withheld) {
      add_pair(catalogue, name, catalogue.prefix + "|" + std::string(name));
    }
    catalogue.sets.push_back(std::move(defaults));
    catalogues.push_back(std::move(catalogue));
  }
  return catalogues;
}

acl::Capability panel_access_capability(std::string_view app_host, std::string_view platform_domain) {
  acl::Capability capability;
  capability.identifier = "panel-access";
  capability.windows = {"main"};
  capability.local = true;
  capability.remote_urls = {"https://" + std::string(app_host), "https://*." + std::string(platform_domain)};
  for (std::string_view module : kCoreSetOrder) {
    capability.permissions.push_back("core:" + std::string(module) + ":default");
  }
  for (std::string& allow : panel_allows(kShellCommandGrants))
    capability.permissions.push_back(std::move(allow));
  return capability;
}

Result<acl::AccessRules, std::string> try_shell_access_rules(std::string_view app_host,
                                                             std::string_view platform_domain) {
  std::vector<acl::Catalogue> catalogues = core_catalogues();
  catalogues.push_back(shell_app_catalogue());
  return acl::resolve(catalogues, {panel_access_capability(app_host, platform_domain)},
                      /*has_app_catalogue=*/true);
}

acl::AccessRules shell_access_rules(std::string_view app_host, std::string_view platform_domain) {
  auto rules = try_shell_access_rules(app_host, platform_domain);
  if (!rules) {
    // The patterns are compiled in; a malformed one is a build mistake that
    // must stop assembly rather than leave the panel without rules.
    (void)std::fprintf(stderr, "invalid access rules: %s\n", rules.error().c_str());
    std::abort();
  }
  return std::move(*rules);
}

acl::AccessRules shell_access_rules() { return shell_access_rules(VELKO_APP_HOST, VELKO_PLATFORM_DOMAIN); }

acl::TrustedPages shell_trusted_pages(std::string_view app_host, std::string_view platform_domain) {
  // Taken from the capability itself, so that a page is trusted here exactly
  // when the access rules would admit its calls.
  auto pages = acl::TrustedPages::from_capability(panel_access_capability(app_host, platform_domain));
  if (!pages) {
    (void)std::fprintf(stderr, "invalid trusted pages: %s\n", pages.error().c_str());
    std::abort();
  }
  return std::move(*pages);
}

acl::TrustedPages shell_trusted_pages() { return shell_trusted_pages(VELKO_APP_HOST, VELKO_PLATFORM_DOMAIN); }

}  // namespace velko
