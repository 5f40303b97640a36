// Cleaning the page's file name before it reaches the disk, and the kind that
// decides how the installer is started.

#include "update/installer_name.h"

#include <string>

#include <gtest/gtest.h>

namespace velko {
namespace {

struct Case {
  const char* what;
  std::string filename;
  std::string cleaned;  // empty: the message below
  const char* error;
  InstallerKind kind = InstallerKind::exe;
};

const Case kCases[] = {
    {"directory part with dot-dots dropped, case kept", "../../x/Setup.EXE", "Setup.EXE", nullptr,
     InstallerKind::exe},
    {"backslash separates too", "C:\\Downloads\\app.deb", "app.deb", nullptr, InstallerKind::deb},
    {"mixed separators take the last", "a\\b/c\\pkg.msi", "pkg.msi", nullptr, InstallerKind::msi},
    {"spaces dropped", "My Setup 2.0.exe", "MySetup2.0.exe", nullptr, InstallerKind::exe},
    {"non-ASCII dropped", "App\xc3\xa9-2.1.AppImage", "App-2.1.AppImage", nullptr, InstallerKind::appimage},
    {"trailing dots stripped", "app.exe...", "app.exe", nullptr, InstallerKind::exe},
    {"leading dots stripped", "...hidden.deb", "hidden.deb", nullptr, InstallerKind::deb},
    {"underscore and minus kept", "my_app-1.deb", "my_app-1.deb", nullptr, InstallerKind::deb},
    {"suffix test ignores case", "X.MsI", "X.MsI", nullptr, InstallerKind::msi},
    {"dot-dot is no name", "..", "", "bad installer name"},
    {"dots only is no name", "...", "", "bad installer name"},
    {"trailing separator leaves nothing", "dir/", "", "bad installer name"},
    {"trailing backslash leaves nothing", "dir\\", "", "bad installer name"},
    {"empty name", "", "", "bad installer name"},
    {"only dropped characters", " !*?\xc3\xa9", "", "bad installer name"},
    {"a bare suffix loses its dot", ".exe", "", "unsupported installer kind"},
    {"unknown suffix", "setup.sh", "", "unsupported installer kind"},
    {"characters dropped before the suffix test", "setup.ex e", "setup.exe", nullptr, InstallerKind::exe},
    {"separator dropped from the suffix", "setup.d/eb", "", "unsupported installer kind"},
    {"suffix alone without a name part after cleaning", "exe", "", "unsupported installer kind"},
    {"128 characters accepted", std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe", nullptr,
     InstallerKind::exe},
    {"129 characters refused", std::string(125, 'a') + ".exe", "", "bad installer name"},
    {"length counts after cleaning", std::string(200, ' ') + std::string(124, 'b') + ".deb",
     std::string(124, 'b') + ".deb", nullptr, InstallerKind::deb},
    {"length counts after stripping dots",
     std::string(50, '.') + std::string(124, 'c') + ".exe" + std::string(50, '.'),
     std::string(124, 'c') + ".exe", nullptr, InstallerKind::exe},
};

TEST(CleanInstallerName, KeepsOnlyASafeFinalComponentWithAKnownSuffix) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto got = clean_installer_name(c.filename);
    if (c.error != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->name, c.cleaned);
      EXPECT_EQ(got->kind, c.kind);
    }
  }
}

TEST(InstallerKind, TestsSuffixesInOrderAndFoldsOnlyASCII) {
  const struct {
    const char* name;
    std::optional<InstallerKind> kind;
  } cases[] = {
      {"a.exe", InstallerKind::exe},
      {"a.EXE", InstallerKind::exe},
      {"a.msi", InstallerKind::msi},
      {"a.APPIMAGE", InstallerKind::appimage},
      {"a.deb", InstallerKind::deb},
      {"a.deb.exe", InstallerKind::exe},
      {"a.exe.deb", InstallerKind::deb},
      {"a.debx", std::nullopt},
      {"a.ex", std::nullopt},
      {"a.\xc4\xb0xe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_kind(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace velko
