#pragma once
// The record of the application's identity and switches that the runtime is
// assembled with. The runtime defines its shape; the application fills it in
// (config/app_config.h), so the runtime depends on no application folder.

#include <cstddef>
#include <string>
#include <vector>

namespace velko {

/// A semantic version without pre-release or build parts.
struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

/// Package metadata carried beside the configuration.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

/// The security switches; every one keeps the page as the remote panel expects it.
struct SecuritySettings {
  bool content_security_policy = false;  ///< no policy is added to any page
  bool dev_content_security_policy = false;
  bool freeze_prototype = false;     ///< base object prototypes stay writable
  bool local_file_protocol = false;  ///< pages get no protocol for local files
  bool isolation_frame = false;      ///< calls go straight from page to shell
};

/// The configuration proper.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  ///< also names the web view's data folder
  std::string frontend_dist;
  bool global_page_api = true;
  bool gtk_application_id_from_identifier = false;
  bool tray_icon = false;
  SecuritySettings security;
  std::vector<std::string> icons;
  PackageInfo package;
};

/// Size of the default window icon: 32 x 32 RGBA, rows top to bottom.
inline constexpr int kDefaultIconSize = 32;
inline constexpr std::size_t kDefaultIconBytes = std::size_t{32} * 32 * 4;

}  // namespace velko
