// The application icons and the default window icon. The raw pixels compiled
// into the executable are compared with an independent PNG decoder (the
// ImageMagick converter), which also checks the build's own decoder on every
// PNG the repository carries.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "child.h"
#include "config/app_config.h"

namespace velko {
namespace {

using testing::read_file;
using testing::repo_path;

// Reads four bytes, most significant first, as PNG stores its numbers: 00 00 00 20 gives 32. The
// cast through unsigned char keeps bytes from 0x80 up from being sign-extended. The caller must
// make sure four bytes exist at the offset.
std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
// Reads n bytes, at most four, least significant first, as ICO stores them. The loop starts at the
// last byte: 04 00 gives 0, then 0 << 8 | 4 = 4.
std::uint32_t le(const std::string& s, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Width and height from a PNG's IHDR, or 0 x 0 when it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // The 24 bytes are the 8-byte signature, the chunk's length and type at 4 each, then width at 16
  // and height at 20. Testing the size first keeps both reads inside the string.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  return {be32(png, 16), be32(png, 20)};
}

// Gives each test its own temporary folder and looks for ImageMagick under either of its command
// names. An empty converter_ means it is not installed; tests that need reference_pixels() must
// skip in that case.
class IconFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    if (testing::on_path("magick")) {
      converter_ = "magick";
    } else if (testing::on_path("convert")) {
      converter_ = "convert";
    }
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, so the folder name may still be empty here.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // RGBA bytes of a PNG as ImageMagick decodes it.
  std::optional<std::string> reference_pixels(const std::string& png) {
    const std::string out = dir_ + "/reference.rgba";
    // The rgba: prefix writes bare pixels without a header, and the depth of 8 makes that four
    // bytes per pixel. Every call reuses the same output file, so the result is read back before
    // returning.
    if (!testing::run_program({converter_, png, "-depth", "8", "rgba:" + out}, "", dir_ + "/log"))
      return std::nullopt;
    return read_file(out);
  }

  std::string dir_;
  std::string converter_;
};

TEST_F(IconFiles, PngFilesHaveTheSizesTheirNamesPromise) {
  struct Case {
    const char* file;
    std::uint32_t side;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& c : cases) {
    const auto png = read_file(repo_path(std::string("assets/icons/") + c.file));
    ASSERT_TRUE(png.has_value()) << c.file;
    EXPECT_EQ(png_size(*png), std::make_pair(c.side, c.side)) << c.file;
  }
}

TEST_F(IconFiles, IcoHoldsPngImagesOfSixteenThirtyTwoFortyEightAndTwoFiftySix) {
  const auto ico = read_file(repo_path("assets/icons/icon.ico"));
  ASSERT_TRUE(ico.has_value());
  ASSERT_GE(ico->size(), 6u);
  EXPECT_EQ(le(*ico, 0, 2), 0u);
  EXPECT_EQ(le(*ico, 2, 2), 1u) << "type 1 is an icon, 2 a cursor";
  const std::uint32_t count = le(*ico, 4, 2);
  ASSERT_EQ(count, 4u);
  // The directory is a 6-byte header followed by 16 bytes per image, 70 bytes for four; this makes
  // the entry reads in the loop stay within the file.
  ASSERT_GE(ico->size(), 6u + 16u * count);
  const std::uint32_t expected[] = {16, 32, 48, 256};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t side = static_cast<unsigned char>((*ico)[entry]);
    // The width field is a single byte and cannot hold 256, so the format writes that size as 0.
    EXPECT_EQ(side == 0 ? 256u : side, expected[i]) << "entry " << i;
    const std::uint32_t size = le(*ico, entry + 8, 4);
    const std::uint32_t offset = le(*ico, entry + 12, 4);
    // Added in 64 bits, because two large 32-bit values could wrap round and pass as a small sum.
    ASSERT_LE(std::uint64_t{offset} + size, ico->size()) << "entry " << i << " points past the file";
    // An image stored as a bitmap instead of a PNG comes back from png_size() as 0 x 0 and fails
    // here too.
    EXPECT_EQ(png_size(ico->substr(offset, size)), std::make_pair(expected[i], expected[i])) << "entry " << i;
  }
}

TEST_F(IconFiles, DefaultIconPixelsEqualAnIndependentDecodeOfThe32PixelPng) {
  if (converter_.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const auto reference = reference_pixels(repo_path("assets/icons/32x32.png"));
  ASSERT_TRUE(reference.has_value());
  const auto pixels = default_icon_rgba();
  // Both sizes are settled first because memcmp reads kDefaultIconBytes from each side whatever
  // their real length.
  ASSERT_EQ(pixels.size(), kDefaultIconBytes);
  ASSERT_EQ(reference->size(), kDefaultIconBytes);
  EXPECT_EQ(std::memcmp(pixels.data(), reference->data(), kDefaultIconBytes), 0);
}

TEST_F(IconFiles, BuildDecoderAgreesWithAnIndependentDecoderOnEveryPng) {
  if (converter_.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  // The larger icons use all five PNG row filters, so a slip in any of them shows here.
  for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png"}) {
    const std::string png = repo_path(std::string("assets/icons/") + file);
    const std::string out = dir_ + "/decoded.rgba";
    ASSERT_TRUE(
        testing::run_program({"python3", repo_path("scripts/png_to_rgba.py"), png, out}, "", dir_ + "/log"))
        << file;
    const auto ours = read_file(out);
    const auto reference = reference_pixels(png);
    ASSERT_TRUE(ours.has_value() && reference.has_value()) << file;
    EXPECT_TRUE(*ours == *reference) << file;
  }
}

// Passes a 128-pixel image while demanding 32; the script must exit with a non-zero status, which
// run_program() reports as false.
TEST_F(IconFiles, BuildDecoderRefusesAnIconOfTheWrongSize) {
  const std::string out = dir_ + "/decoded.rgba";
  EXPECT_FALSE(testing::run_program({"python3", repo_path("scripts/png_to_rgba.py"),
                                     repo_path("assets/icons/128x128.png"), out, "--size", "32"},
                                    "", dir_ + "/log"));
}

// Needs no outside tool, so the compiled-in pixels get a plausibility check even where the
// comparison with ImageMagick is skipped.
TEST(DefaultIcon, PixelsShowAnOpaqueMarkWithTransparentCornersAndAWhiteGlyph) {
  const auto pixels = default_icon_rgba();
  ASSERT_EQ(pixels.size(), kDefaultIconBytes);
  // Pixels lie row by row, four bytes each with alpha last: for a side of 32, (31, 0) is byte (0 *
  // 32 + 31) * 4 + 3 = 127.
  auto alpha = [&](int x, int y) { return pixels[(y * kDefaultIconSize + x) * 4 + 3]; };
  int opaque = 0, white = 0;
  for (int i = 0; i < kDefaultIconSize * kDefaultIconSize; ++i) {
    const auto* p = &pixels[i * 4];
    // Each comparison adds 0 or 1. White pixels must be opaque as well, so they are a subset of
    // the opaque count, which the ratio check below relies on.
    opaque += p[3] == 255;
    white += p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
  }
  EXPECT_GT(opaque, 600) << "the icon is (nearly) all transparent";
  EXPECT_GT(white, 20) << "the glyph is missing";
  EXPECT_LT(white, opaque / 2) << "the background colour is missing";
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace velko
