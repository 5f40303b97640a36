#include "runtime/body_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "runtime/unique_fd.h"

namespace velko {
namespace {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A memory file as the web-process module makes one, with the seals given.
UniqueFd memory_file(const std::string& bytes, int seals) {
  UniqueFd fd(memfd_create("body-file-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(fd);
  EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals) {
    EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(BodyFile, AMessageCarriesOneFileForABodyInAFileAndNoneOtherwise) {
  struct Case {
    bool in_file;
    std::size_t descriptors;
    std::size_t inline_size;
    bool fits;
  };
  for (const Case& c : {
           Case{true, 1, 0, true},    // the body file alone
           Case{true, 0, 0, false},   // the file is missing
           Case{true, 2, 0, false},   // a second file came along
           Case{true, 1, 5, false},   // bytes inline besides the file
           Case{false, 0, 5, true},   // an inline body
           Case{false, 0, 0, true},   // an empty inline body, or a held or stale call
           Case{false, 1, 0, false},  // a file with a call that names none
       }) {
    EXPECT_EQ(body_files_fit(c.in_file, c.descriptors, c.inline_size), c.fits)
        << c.in_file << " " << c.descriptors << " " << c.inline_size;
  }
}

TEST(BodyFile, ReadsEveryByteOfASealedFile) {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
  UniqueFd fd = memory_file(bytes, kAllSeals);
  BodyBytes out = "left over from the call before";
  ASSERT_EQ(map_body_file(fd.get(), out), BodyFileFault::none);
  // The mapping outlives the descriptor and stays with every copy of the view.
  fd = UniqueFd();
  const BodyBytes copy = out;
  out = BodyBytes();
  EXPECT_EQ(copy.view(), bytes);
  EXPECT_EQ(copy.view().size(), bytes.size());
}

TEST(BodyFile, AnEmptySealedFileIsAnEmptyBody) {
  UniqueFd fd = memory_file("", kAllSeals);
  BodyBytes out = "x";
  EXPECT_EQ(map_body_file(fd.get(), out), BodyFileFault::none);
  EXPECT_EQ(out.view(), "");
}

TEST(BodyFile, RefusesAFileTheSenderCouldStillChange) {
  struct Case {
    const char* what;
    int seals;
  };
  for (const Case& c : {Case{"no seal", 0}, Case{"no write seal", F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL},
                        Case{"no shrink seal", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SEAL}}) {
    UniqueFd fd = memory_file("{\"data\":\"QUJD\"}", c.seals);
    BodyBytes out = "x";
    EXPECT_EQ(map_body_file(fd.get(), out), BodyFileFault::not_sealed) << c.what;
    EXPECT_EQ(out.view(), "") << c.what;
  }
}

TEST(BodyFile, RefusesAFileWhoseSizeIsNotBackedByMemory) {
  // A sparse file claims 1 GiB while holding one page: the size is the sender's word only.
  UniqueFd fd(memfd_create("body-file-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_TRUE(fd);
  ASSERT_EQ(ftruncate(fd.get(), off_t{1} << 30), 0);
  ASSERT_EQ(pwrite(fd.get(), "{}", 2, 0), 2);
  ASSERT_EQ(fcntl(fd.get(), F_ADD_SEALS, kAllSeals), 0);
  BodyBytes out;
  EXPECT_EQ(map_body_file(fd.get(), out), BodyFileFault::has_holes);
  EXPECT_EQ(out.view(), "");
}

TEST(BodyFile, RefusesWhatIsNotARegularFile) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  UniqueFd one(sockets[0]);
  UniqueFd other(sockets[1]);
  for (int fd : {read_end.get(), one.get(), -1}) {
    BodyBytes out = "x";
    EXPECT_EQ(map_body_file(fd, out), BodyFileFault::not_a_file) << fd;
    EXPECT_EQ(out.view(), "");
  }
}

}  // namespace
}  // namespace velko
