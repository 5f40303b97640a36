// The temporary directory is shared by every local user. These tests plant
// what another user could plant there (links, foreign or open folders,
// special files) and check that the commands refuse and write nothing
// anywhere else.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/update_commands.h"
#include "update/update_files.h"
#include "update_test_support.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class UpdateFolderSafety : public testing::UpdateCommandTest {
 protected:
  std::string unsafe(const char* why) { return "unsafe update folder: " + folder().string() + " " + why; }

  // The check that keeps refusing the shared folder.
  std::string refusal_of_shared_folder() {
    auto fd = open_update_folder(folder());
    return fd ? "<accepted>" : fd.error();
  }

  // A folder of ours beside the shared one, named "velko-update-" and six
  // characters of mkdtemp, that no one else may enter or write.
  bool is_private_folder(const fs::path& dir) {
    struct stat st {};
    const std::string name = dir.filename().string();
    return dir.parent_path() == tmpdir() && name.size() == 19 && name.starts_with("velko-update-") &&
           ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
  }

  static std::vector<std::string> warnings(const RecordingApp& app) {
    std::vector<std::string> lines;
    for (const auto& [warning, text] : app.log()) {
      if (warning) lines.push_back(text);
    }
    return lines;
  }

  // The shared folder was refused for `why`: begin answers a file in a
  // private folder instead, pieces land there, a second begin of the run
  // uses the same folder, and the change is logged once with its reason.
  void expect_private_download(UpdateDownload& state, const char* why) {
    RecordingApp app;
    auto first = velko_update_begin(app, state, "app.deb", 3);
    ASSERT_TRUE(first) << first.error().message;
    const fs::path path = first->get<std::string>();
    EXPECT_EQ(path.filename(), "app.deb");
    const fs::path made = path.parent_path();
    EXPECT_TRUE(is_private_folder(made)) << made;
    EXPECT_EQ(velko_update_chunk(app, state, "QUJD")->get<std::uint64_t>(), 3u);
    EXPECT_EQ(read_file(path), "ABC");
    auto second = velko_update_begin(app, state, "Setup.exe", 3);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(fs::path(second->get<std::string>()), made / "Setup.exe") << "the private folder is reused";
    EXPECT_EQ(warnings(app), std::vector<std::string>{"update folder refused (" + unsafe(why) +
                                                      "); this run downloads to " + made.string()});
  }
};

TEST_F(UpdateFolderSafety, SymlinkedFolderIsRefusedAndItsTargetStaysEmpty) {
  fs::create_directory_symlink(outside(), folder());
  EXPECT_EQ(refusal_of_shared_folder(), unsafe("is a symbolic link"));
  expect_private_download(state_, "is a symbolic link");
  EXPECT_TRUE(entries(outside()).empty());
}

TEST_F(UpdateFolderSafety, SymlinkToAnotherUsersOpenFolderIsRefusedToo) {
  // Even a link to a folder that would pass every check itself is refused:
  // whoever planted the link can repoint it.
  fs::create_directory(outside() / "mine");
  fs::permissions(outside() / "mine", fs::perms(0700));
  fs::create_directory_symlink(outside() / "mine", folder());
  EXPECT_EQ(refusal_of_shared_folder(), unsafe("is a symbolic link"));
  expect_private_download(state_, "is a symbolic link");
  EXPECT_TRUE(entries(outside() / "mine").empty());
}

TEST_F(UpdateFolderSafety, FileInPlaceOfTheFolderIsRefused) {
  write_file(folder(), "not a folder");
  EXPECT_EQ(refusal_of_shared_folder(), unsafe("is not a directory"));
  expect_private_download(state_, "is not a directory");
  EXPECT_EQ(read_file(folder()), "not a folder");
}

TEST_F(UpdateFolderSafety, FolderOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms(0700));
  ASSERT_EQ(::chown(folder().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(refusal_of_shared_folder(), unsafe("is owned by another user"));
  expect_private_download(state_, "is owned by another user");
  EXPECT_TRUE(entries(folder()).empty());
}

TEST_F(UpdateFolderSafety, FolderWritableByOthersIsRefused) {
  for (unsigned mode : {0770u, 0720u, 0702u, 01777u}) {
    SCOPED_TRACE(mode);
    fs::create_directory(folder());
    ASSERT_EQ(::chmod(folder().c_str(), mode), 0);
    EXPECT_EQ(refusal_of_shared_folder(), unsafe("is writable by other users"));
    UpdateDownload state;
    expect_private_download(state, "is writable by other users");
    EXPECT_TRUE(entries(folder()).empty());
    fs::remove(folder());
    for (const auto& entry : fs::directory_iterator(tmpdir())) fs::remove_all(entry.path());
  }
}

TEST_F(UpdateFolderSafety, PrivateFolderThatWentAwayIsMadeAgain) {
  write_file(folder(), "not a folder");
  auto first = velko_update_begin(app_, state_, "app.deb", 3);
  ASSERT_TRUE(first) << first.error().message;
  const fs::path gone = fs::path(first->get<std::string>()).parent_path();
  fs::remove_all(gone);
  auto second = velko_update_begin(app_, state_, "app.deb", 3);
  ASSERT_TRUE(second) << second.error().message;
  const fs::path made = fs::path(second->get<std::string>()).parent_path();
  EXPECT_NE(made, gone);
  EXPECT_TRUE(is_private_folder(made));
  EXPECT_EQ(warnings(app_).size(), 2u) << "each new private folder is logged with its reason";
}

TEST_F(UpdateFolderSafety, SafeSharedFolderIsUsedWithoutAPrivateOne) {
  auto b = velko_update_begin(app_, state_, "app.deb", 3);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->get<std::string>(), (folder() / "app.deb").string());
  EXPECT_EQ(entries(tmpdir()), (std::vector<std::string>{"velko-update", "velko-update/app.deb"}));
  EXPECT_TRUE(app_.log().empty());
}

TEST_F(UpdateFolderSafety, ExistingPrivateFolderOfOursIsAccepted) {
  fs::create_directory(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  EXPECT_TRUE(velko_update_begin(state_, "app.deb", 3)) << "read and search bits for others are harmless";
}

TEST_F(UpdateFolderSafety, SpecialEntryAtTheFileNameIsNotFollowedOrTruncated) {
  const struct Case {
    const char* what;
    int kind;  // 0 symlink to an outside file, 1 FIFO, 2 directory
    const char* message;
  } cases[] = {
      {"symlink", 0, "Too many levels of symbolic links (os error 40)"},
      {"FIFO without a reader must not block", 1, "No such device or address (os error 6)"},
      {"directory", 2, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDownload state;
    // A first download makes the folder; the page then begins another whose
    // name an attacker has taken.
    ASSERT_TRUE(velko_update_begin(state, "first.deb", 3));
    ASSERT_TRUE(velko_update_chunk(app_, state, "QUJD"));
    const fs::path target = outside() / "victim";
    write_file(target, "keep me");
    const fs::path planted = folder() / "Setup.exe";
    if (c.kind == 0) fs::create_symlink(target, planted);
    if (c.kind == 1) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }
    if (c.kind == 2) fs::create_directory(planted);
    EXPECT_EQ(error_of(velko_update_begin(state, "Setup.exe", 5)), c.message);
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_EQ(entries(outside()), std::vector<std::string>{"victim"});
    // The failed begin changed nothing: pieces still go to the first file.
    EXPECT_EQ(velko_update_chunk(app_, state, "REVG")->get<std::uint64_t>(), 6u);
    EXPECT_EQ(read_file(folder() / "first.deb"), "ABCDEF");
    fs::remove_all(planted);
    fs::remove(target);
  }
}

TEST_F(UpdateFolderSafety, LinkPlantedAfterBeginIsNotAppendedThrough) {
  auto b = velko_update_begin(state_, "app.deb", 0);
  ASSERT_TRUE(b);
  const fs::path path = b->get<std::string>();
  ASSERT_TRUE(velko_update_chunk(app_, state_, "QUJD"));
  const fs::path target = outside() / "victim";
  write_file(target, "keep me");
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_EQ(error_of(velko_update_chunk(app_, state_, "REVG")),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(entries(outside()), std::vector<std::string>{"victim"});
  // The refused piece was not counted.
  fs::remove(path);
  write_file(path, "ABC");
  EXPECT_EQ(velko_update_chunk(app_, state_, "QQ")->get<std::uint64_t>(), 4u);
}

TEST_F(UpdateFolderSafety, FifoPlantedAfterBeginDoesNotBlockTheChunk) {
  auto b = velko_update_begin(state_, "app.deb", 0);
  ASSERT_TRUE(b);
  const fs::path path = b->get<std::string>();
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(error_of(velko_update_chunk(app_, state_, "QUJD")), "No such device or address (os error 6)");
}

TEST_F(UpdateFolderSafety, HandOffRefusesAnythingButOurOwnRegularFile) {
  // The sizes line up with what was received, so only the file-type and owner
  // checks stand between the planted entry and a start (or a chmod through a link).
  const fs::path target = outside() / "victim";
  const std::string target_text = target.string();
  struct Case {
    const char* what;
    // 0 symlink whose own length equals the download, 1 file owned by nobody,
    // 2 directory whose size equals the download (a FIFO or socket always
    // has size 0, which the size check refuses before the file type is looked at)
    int kind;
    const char* why;
  };
  std::vector<Case> cases = {{"symlink", 0, "is a symbolic link"}};
  if (::geteuid() == 0) cases.push_back({"owned by another user", 1, "is owned by another user"});
  // An empty directory's size is the file system's own: it is measured on a
  // probe beside the download, and the download made exactly that long.
  const fs::path probe = tmpdir() / "empty-directory-probe";
  ASSERT_TRUE(fs::create_directory(probe));
  struct stat probe_st {};
  ASSERT_EQ(::lstat(probe.c_str(), &probe_st), 0);
  fs::remove(probe);
  const auto directory_size = static_cast<std::size_t>(probe_st.st_size);
  if (directory_size > 0) cases.push_back({"directory", 2, "is not a regular file"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDownload state;
    RecordingLauncher launcher;
    auto b = velko_update_begin(state, "App.AppImage", std::nullopt);
    ASSERT_TRUE(b);
    const fs::path path = b->get<std::string>();
    const std::size_t length = c.kind == 2 ? directory_size : target_text.size();
    ASSERT_TRUE(velko_update_chunk(app_, state, encode_base64(std::string(length, 'x'))));
    write_file(target, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    if (c.kind == 0) {
      fs::remove(path);
      fs::create_symlink(target, path);
    } else if (c.kind == 1) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    } else {
      fs::remove(path);
      ASSERT_TRUE(fs::create_directory(path));
    }
    EXPECT_EQ(error_of(velko_update_install(app_, state, launcher)),
              "unsafe installer file: " + path.string() + " " + c.why);
    EXPECT_TRUE(launcher.requests.empty());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "no chmod may reach the link's target";
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (c.kind == 1) {
      EXPECT_EQ(st.st_mode & 0111, 0u) << "no chmod of a file that is not ours";
    }
    fs::remove_all(path);
  }
  EXPECT_EQ(app_.exit_count(), 0u);
}

// A FIFO always has size 0, so the size check refuses it before its type is
// looked at; the type check itself is proved by the directory case above.
TEST_F(UpdateFolderSafety, SpecialFileAtHandOffIsIncomplete) {
  auto b = velko_update_begin(state_, "app.deb", std::nullopt);
  ASSERT_TRUE(b);
  const fs::path path = b->get<std::string>();
  ASSERT_TRUE(velko_update_chunk(app_, state_, "QUJD"));
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  RecordingLauncher launcher;
  EXPECT_EQ(error_of(velko_update_install(app_, state_, launcher)), "incomplete download");
  EXPECT_TRUE(launcher.requests.empty());
}

}  // namespace
}  // namespace velko
