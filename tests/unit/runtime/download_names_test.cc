// What a suggested download name becomes before the save dialog proposes it,
// and the partial file the shell writes beside the target.

#include "runtime/download_names.h"

#include <string>

#include <gtest/gtest.h>

namespace velko {
namespace {

// One row: the rule it shows, the name as suggested, and the exact name expected back.
struct Case {
  const char* what;
  std::string suggested;
  std::string cleaned;
};

// U+202E RIGHT-TO-LEFT OVERRIDE, U+2066 LEFT-TO-RIGHT ISOLATE, U+200C ZERO WIDTH NON-JOINER.
const std::string kOverride = "\xe2\x80\xae";
const std::string kIsolate = "\xe2\x81\xa6";
// Invisible like the direction marks, but part of normal Persian spelling, so it has to survive
// the cleaning.
const std::string kNonJoiner = "\xe2\x80\x8c";
const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD, what an ill-formed part reads as
const std::string kPersianReport = "\xda\xaf\xd8\xb2\xd8\xa7\xd8\xb1\xd8\xb4";  // a Persian word

// Some literals are split because a hex escape takes every hex digit that follows: `\x85b` would
// be read as one escape. Ill-formed input gives one replacement for each part that cannot begin a
// character: two for the overlong slash, three for the surrogate, one for the truncated sequence.
// Lengths are in bytes: 300 letters plus `.csv` become 251 plus 4, which is 255. In the last row
// the cut at 255 ends on the blank, which is then stripped, leaving 254.
const Case kCases[] = {
    {"plain name kept", "report.csv", "report.csv"},
    {"spaces inside kept", "Monthly report 2026.csv", "Monthly report 2026.csv"},
    {"directory part with dot-dots dropped", "../../etc/passwd", "passwd"},
    {"backslash separates too", "C:\\Users\\me\\export.xlsx", "export.xlsx"},
    {"mixed separators take the last", "a\\b/c\\d.txt", "d.txt"},
    {"trailing separator leaves nothing", "folder/", "download"},
    {"dot-dot is no name", "..", "download"},
    {"leading dots would hide the file", "...bashrc", "bashrc"},
    {"trailing dots and blanks stripped", "  notes.txt. . ", "notes.txt"},
    {"empty name takes the fallback", "", "download"},
    {"control characters dropped", "a\tb\nc\x7f.txt", "abc.txt"},
    {"C1 controls dropped",
     "a\xc2\x85"
     "b.txt",
     "ab.txt"},
    {"direction override cannot disguise the extension", "invoice" + kOverride + "fdp.exe", "invoicefdp.exe"},
    {"direction isolates dropped", kIsolate + "x.pdf", "x.pdf"},
    {"Persian name with its non-joiner kept", kPersianReport + kNonJoiner + "1.csv",
     kPersianReport + kNonJoiner + "1.csv"},
    {"invalid byte reads as the replacement character", std::string("a\xff") + "b.txt",
     "a" + kReplacement + "b.txt"},
    {"overlong encoding of a slash is no separator", std::string("a\xc0\xaf") + "b",
     "a" + kReplacement + kReplacement + "b"},
    {"encoded surrogate is no character", "x\xed\xa0\x80.txt",
     "x" + kReplacement + kReplacement + kReplacement + ".txt"},
    {"truncated sequence at the end", "x.t\xe2\x80", "x.t" + kReplacement},
    {"only dropped characters takes the fallback", "\x01\x02" + kOverride, "download"},
    {"255 bytes kept", std::string(251, 'a') + ".csv", std::string(251, 'a') + ".csv"},
    {"too long: the stem is cut, the extension kept", std::string(300, 'b') + ".csv",
     std::string(251, 'b') + ".csv"},
    {"too long without extension: cut", std::string(300, 'c'), std::string(255, 'c')},
    {"a cut that ends on a blank loses it", std::string(254, 'g') + " " + std::string(50, 'h'),
     std::string(254, 'g')},
};

TEST(CleanDownloadName, ProposesOneSafeFinalComponent) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_download_name(c.suggested, "download"), c.cleaned);
  }
}

// The extension takes 4 of the 255 bytes and leaves 251, an odd number, so at most 125 whole
// characters, 250 bytes, fit in the stem.
TEST(CleanDownloadName, CutsLongNamesOnACharacterBoundary) {
  // 2-byte characters: 130 of them are 260 bytes, so one byte of a character
  // would fall past the limit if the cut ignored boundaries.
  std::string persian;
  for (int i = 0; i < 130; ++i) persian += "\xd8\xa7";
  const std::string cleaned = clean_download_name(persian + ".txt", "download");
  EXPECT_LE(cleaned.size(), kMaxFileNameBytes);
  EXPECT_TRUE(cleaned.ends_with(".txt"));
  EXPECT_EQ((cleaned.size() - 4) % 2, 0U) << "a character was split";
  // Cleaning its own result must change nothing; half a character would come back as a replacement
  // character and make the strings differ.
  EXPECT_EQ(clean_download_name(cleaned, "download"), cleaned) << "the cut left invalid UTF-8";
}

// Names that shrink to nothing, such as `a/..`, must end as the fallback, which also keeps the
// call to front() below valid. Percent escapes are not separators, so `..%2f` only has its dots to
// lose.
TEST(CleanDownloadName, NeverLeavesASeparatorOrADotDot) {
  const char* hostile[] = {"/", "\\", "a/..", "..\\..", "./.", "x/ ..", "..%2f", "/../../"};
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    const std::string cleaned = clean_download_name(name, "download");
    EXPECT_EQ(cleaned.find('/'), std::string::npos);
    EXPECT_EQ(cleaned.find('\\'), std::string::npos);
    EXPECT_NE(cleaned, "..");
    EXPECT_NE(cleaned.front(), '.');
  }
}

// This is the bare split without the cleaning: a trailing separator gives an empty string here,
// where clean_download_name would give the fallback.
TEST(LastPathComponent, TakesWhatFollowsTheLastSeparatorOfEitherKind) {
  struct {
    const char* name;
    const char* last;
  } cases[] = {{"a/b", "b"}, {"a\\b", "b"}, {"a/b\\c", "c"}, {"plain", "plain"}, {"dir/", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(last_path_component(c.name), c.last) << c.name;
}

// The six X's are the placeholder that the mkstemp family overwrites in place, so the length of
// the template is the length of the final name.
TEST(PartialFileTemplate, IsHiddenRandomisedAndShortEnoughForTheEngineSuffix) {
  EXPECT_EQ(partial_file_template("report.csv"), ".report.csv.XXXXXX.part");
  // The template adds 13 bytes to a name: the leading dot, `.XXXXXX` and `.part`. A 255-byte name
  // would reach 268, so the stem has to be shortened; with 16 bytes kept free for a further
  // suffix, 226 remain for the name.
  const std::string long_template = partial_file_template(std::string(251, 'd') + ".csv");
  EXPECT_TRUE(long_template.starts_with("."));
  EXPECT_TRUE(long_template.ends_with(".csv.XXXXXX.part")) << "the extension is kept";
  // The engine may write an intermediate file with a suffix of its own.
  EXPECT_LE(long_template.size() + 16, kMaxFileNameBytes);
}

}  // namespace
}  // namespace velko
