// The built-in page and the Brotli asset store: what the executable serves for
// "/index.html" must be the source file byte for byte, and damaged streams must
// come back as errors rather than as garbage or a crash.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "config/app_config.h"
#include "runtime/assets.h"

namespace velko {
namespace {

using testing::read_file;
using testing::repo_path;

// The span is a view and copies nothing, so the string passed in must outlive it. The callers
// below pass named strings, not temporaries.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Hands out the compressed bytes of the first entry, for tests that look at the stream itself and
// not at what AssetStore makes of it.
std::span<const std::uint8_t> stored_page() {
  auto assets = embedded_assets();
  return assets.at(0).brotli;
}

TEST(BuiltInPage, StoreHoldsExactlyOneHtmlEntryUnderIndexPath) {
  const auto assets = embedded_assets();
  // The size check is an ASSERT because the lines after it index entry 0, which must not happen on
  // an empty list.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].path, "/index.html");
  EXPECT_EQ(assets[0].mime, "text/html");
  EXPECT_FALSE(assets[0].brotli.empty());
}

// Takes the whole route a page request takes, from path lookup through decompression, and compares
// the result with the file in the repository. An edit to the source that did not reach the
// compiled-in copy shows up here.
TEST(BuiltInPage, ServedBytesEqualTheSourceFileByteForByte) {
  const auto source = read_file(repo_path("assets/index.html"));
  ASSERT_TRUE(source.has_value());
  const AssetStore store(embedded_assets());
  const auto page = store.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_EQ(page->bytes, *source);
}

// Cuts the page into a fixed first line, a fixed last line and whatever lies between, then proves
// that the middle is a single comment.
TEST(BuiltInPage, DocumentHasDoctypeLineCommentAndEmptyBodyOnly) {
  const auto page = brotli_decompress(stored_page());
  ASSERT_TRUE(page.has_value()) << page.error();
  const std::string& text = page.value();
  const std::string head = "<!doctype html>\n";
  const std::string tail = "<html><body></body></html>\n";
  EXPECT_LT(text.size(), 500u);
  // Sizes are unsigned, so on a page shorter than head and tail together the subtractions below
  // would wrap round to huge values. The ASSERT stops before that.
  ASSERT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Between the two lines there is only the comment: no element, script or style.
  const std::string middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  // Eight is the four characters of the opening mark plus the four of the closing mark with its
  // newline, so the two checks below cannot be satisfied by overlapping text.
  ASSERT_GE(middle.size(), 8u);
  EXPECT_EQ(middle.substr(0, 4), "<!--");
  EXPECT_EQ(middle.substr(middle.size() - 4), "-->\n");
  // The first closing mark must also be the last one. An earlier one would end the comment there
  // and turn the rest of the middle into page content.
  EXPECT_EQ(middle.find("-->"), middle.size() - 4) << "the comment closes early";
  EXPECT_GE(std::count(middle.begin(), middle.end(), '\n'), 3) << "the comment spans several lines";
  // The names are searched without their closing bracket, so a tag with attributes is caught too.
  // The search covers the comment as well, which therefore may not mention these tags either.
  for (const char* banned : {"<script", "<style", "<head", "<title", "<meta"}) {
    EXPECT_EQ(text.find(banned), std::string::npos) << banned;
  }
}

TEST(BuiltInPage, PageIsStoredCompressedNotAsPlainText) {
  const auto page = stored_page();
  const std::string stored(reinterpret_cast<const char*>(page.data()), page.size());
  EXPECT_EQ(stored.find("<!doctype"), std::string::npos);
}

// Lookup is by exact key: no case folding, no slash clean-up, no query stripping and no default
// page for "/".
TEST(AssetStore, PathsOtherThanTheExactKeyFindNothing) {
  const AssetStore store(embedded_assets());
  const char* unknown[] = {"",
                           "/",
                           "index.html",
                           "/index.htm",
                           "/INDEX.HTML",
                           "/index.html/",
                           "/index.html?x=1",
                           "//index.html",
                           "/./index.html",
                           "/bridge.js"};
  for (const char* path : unknown) {
    EXPECT_FALSE(store.get(path).has_value()) << "'" << path << "'";
    EXPECT_FALSE(store.contains(path)) << "'" << path << "'";
  }
  // The length is given because the text holds a NUL: 11 characters of path plus the NUL make 12.
  // Without it the string would stop at the NUL, equal the real key and be found.
  const std::string with_nul("/index.html\0", 12);
  EXPECT_FALSE(store.get(with_nul).has_value());
  EXPECT_TRUE(store.contains("/index.html"));
}

// contains() answers from the path alone, while get() also has to decompress. An entry with a bad
// stream is therefore present but yields nothing.
TEST(AssetStore, CorruptEntryIsServedAsNothingNotAsGarbage) {
  static const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const AssetStore store({EmbeddedAsset{"/broken.html", "text/html", junk}});
  EXPECT_TRUE(store.contains("/broken.html"));
  EXPECT_FALSE(store.get("/broken.html").has_value());
}

// The two streams with extra bytes begin with a complete valid one, so decoding up to its end is
// not enough; the decoder must also notice that input is left over. Empty input is an error,
// unlike the one-byte streams in the next test that decode to an empty text.
TEST(BrotliDecompress, DamagedStreamsAreReportedAsErrors) {
  const auto good = stored_page();
  const std::string whole(reinterpret_cast<const char*>(good.data()), good.size());
  struct Case {
    const char* what;
    std::string stream;
  } cases[] = {
      {"empty input", ""},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"last byte missing", whole.substr(0, whole.size() - 1)},
      {"one byte after the end", whole + "x"},
      {"a second copy appended", whole + whole},
      {"all-ones bytes", std::string(16, '\xFF')},
  };
  for (const auto& c : cases) {
    const auto out = brotli_decompress(bytes_of(c.stream));
    EXPECT_FALSE(out.has_value()) << c.what;
    if (!out.has_value()) {
      EXPECT_FALSE(out.error().empty()) << c.what;
    }
  }
}

// Lengths are explicit because a stream may contain a NUL: the fourth is 4 header bytes, 5 letters
// and 1 end byte, 10 in all, and would otherwise stop after its second byte. An empty result must
// still count as success.
TEST(BrotliDecompress, SmallestValidStreamsDecodeToTheirText) {
  // Streams written by the Debian brotli tool with its default and with small
  // windows (-w 16, -w 10), so the header forms of RFC 7932 are all exercised.
  struct Case {
    std::string stream;
    std::string text;
  } cases[] = {
      {std::string("\x3f", 1), ""},
      {std::string("\x0f\x02\x80hello\x03", 9), "hello"},
      {std::string("\x06", 1), ""},
      {std::string("\x21\x10\x00\x04hello\x03", 10), "hello"},
  };
  for (const auto& c : cases) {
    const auto out = brotli_decompress(bytes_of(c.stream));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out.value(), c.text);
  }
}

// Output many times larger than both the input and the first output buffer
// makes the decoder ask for more room repeatedly; a slip in that loop loses or
// repeats bytes.
TEST(BrotliDecompress, LargeOutputSurvivesManyBufferRefills) {
  if (!testing::on_path("brotli")) GTEST_SKIP() << "the brotli tool is not installed";
  const std::string dir = testing::make_temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string original;
  // Builds just over 3 MiB (3 << 20 = 3145728 bytes) from roughly 73,000 short lines, so i * 7919
  // stays far below the limit of int. The changing numbers make lost or repeated blocks visible.
  for (int i = 0; original.size() < (3u << 20); ++i) {
    original += "line " + std::to_string(i % 977) + " of the update log, checksum " +
                std::to_string(i * 7919 % 104729) + "\n";
  }
  { std::ofstream(dir + "/plain", std::ios::binary) << original; }
  // The output stream above is a temporary that closes at the end of its statement, so the sample
  // is fully on disk before the tool reads it as standard input.
  ASSERT_TRUE(testing::run_program({"brotli", "-c", "-q", "5", "-"}, dir + "/plain", dir + "/packed"));
  const auto packed = read_file(dir + "/packed");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(packed.has_value());
  // Guards the premise of the test: with less than twentyfold compression the output might not
  // outgrow the decoder's buffer often enough.
  ASSERT_LT(packed->size() * 20, original.size()) << "the sample should compress well";
  const auto out = brotli_decompress(bytes_of(*packed));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out.value().size(), original.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text; the size
  // check before it tells whether bytes were lost or added.
  EXPECT_TRUE(out.value() == original);
}

}  // namespace
}  // namespace velko
