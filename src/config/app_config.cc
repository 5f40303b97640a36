#include "config/app_config.h"

#include "config/embedded_data.h"

namespace velko {

// The one table of the application's identity and switches. Every switch that
// could change what the remote panel sees (a policy header, frozen prototypes,
// an isolation frame) is off, because the panel is served as it is on the web.
AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Velko-workspace-admin";
  config.version = "1.0.0";
  config.identifier = "io.velko.desktop.workspace-admin";
  config.frontend_dist = "../dist-stub";
  config.global_page_api = true;
  // The identifier only names the web view's data folder and answers the page's
  // queries; GTK is given no application id derived from it.
  config.gtk_application_id_from_identifier = false;
  config.tray_icon = false;
  config.security = SecuritySettings{
      .content_security_policy = false,
      .dev_content_security_policy = false,
      .freeze_prototype = false,
      .local_file_protocol = false,
      .isolation_frame = false,
  };
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                  "icons/icon.ico"};
  config.package = PackageInfo{
      .name = "Velko-workspace-admin",
      .version = SemVer{1, 0, 0},
      .authors = {"Velko"},
      .description = "Velko desktop standalone \u2014 workspace-admin",
      .package_name = "velko_workspace_admin",
  };
  return config;
}

std::span<const std::uint8_t> default_icon_rgba() { return generated::default_icon_pixels; }

std::vector<EmbeddedAsset> embedded_assets() {
  return {EmbeddedAsset{"/index.html", "text/html", generated::index_html_brotli}};
}

std::vector<EmbeddedAsset> shell_page_assets() {
  // Kept out of the served store: the shell shows these itself, filled in,
  // and no document of any origin can load them by an address.
  return {EmbeddedAsset{"/load-problem.html", "text/html", generated::load_problem_html_brotli}};
}

}  // namespace velko
