// What a suggested download name becomes before the save dialog proposes it,
// and the partial file the shell writes beside the target.

#include "window/download_names.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace velko {
namespace {

// Names are compared byte for byte, and the lengths in the rows are bytes of UTF-8, not
// characters.
struct Case {
  const char* what;
  std::string suggested;
  std::string cleaned;
};

// U+202E RIGHT-TO-LEFT OVERRIDE, U+2066 LEFT-TO-RIGHT ISOLATE, U+200C ZERO WIDTH NON-JOINER.
const std::string kOverride = "\xe2\x80\xae";
const std::string kIsolate = "\xe2\x81\xa6";
const std::string kNonJoiner = "\xe2\x80\x8c";
const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD, what an ill-formed part reads as
// Every character here takes two bytes, so the rows using it also show that bytes above 0x7f are
// not taken for control characters.
const std::string kPersianReport = "\xda\xaf\xd8\xb2\xd8\xa7\xd8\xb1\xd8\xb4";  // a Persian word

// Some literals are split because a hex escape in C++ swallows all hex digits after it: "\x85b"
// would be one escape, not a byte and a letter. Ill-formed input yields one replacement character
// for each part that cannot belong to a character: two for the overlong slash, three for the
// surrogate, one for the truncated sequence. The limit of 255 bytes includes the extension, so 300
// letters plus ".csv" keep 251 letters.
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
    // The fallback is the caller's own word; the rows that end in "download" get it from this
    // argument.
    EXPECT_EQ(clean_download_name(c.suggested, "download"), c.cleaned);
  }
}

TEST(CleanDownloadName, CutsLongNamesOnACharacterBoundary) {
  // 2-byte characters: 130 of them are 260 bytes, so one byte of a character
  // would fall past the limit if the cut ignored boundaries.
  std::string persian;
  for (int i = 0; i < 130; ++i) persian += "\xd8\xa7";
  // The extension takes 4 of the 255 bytes and leaves 251, which is room for 125 whole characters,
  // or 250 bytes.
  const std::string cleaned = clean_download_name(persian + ".txt", "download");
  EXPECT_LE(cleaned.size(), kMaxFileNameBytes);
  EXPECT_TRUE(cleaned.ends_with(".txt"));
  // The 4 bytes are ".txt". What is left is made of 2-byte characters, so an odd length would mean
  // half a character.
  EXPECT_EQ((cleaned.size() - 4) % 2, 0U) << "a character was split";
  // Cleaning the result once more must change nothing. A stray byte from a bad cut would come back
  // as U+FFFD and show up as a difference.
  EXPECT_EQ(clean_download_name(cleaned, "download"), cleaned) << "the cut left invalid UTF-8";
}

// Checks properties instead of exact results, so it holds whether a name ends up as a remnant of
// the input or as the fallback.
TEST(CleanDownloadName, NeverLeavesASeparatorOrADotDot) {
  // "..%2f" holds no real separator, as nothing is percent-decoded here; what has to go from it
  // are the leading dots.
  const char* hostile[] = {"/", "\\", "a/..", "..\\..", "./.", "x/ ..", "..%2f", "/../../"};
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    const std::string cleaned = clean_download_name(name, "download");
    EXPECT_EQ(cleaned.find('/'), std::string::npos);
    EXPECT_EQ(cleaned.find('\\'), std::string::npos);
    EXPECT_NE(cleaned, "..");
    // front() needs a non-empty string, so this line also depends on the fallback standing in when
    // nothing is left of the name.
    EXPECT_NE(cleaned.front(), '.');
  }
}

// A trailing separator gives an empty result here. The fallback belongs to clean_download_name,
// which turns "folder/" into "download".
TEST(LastPathComponent, TakesWhatFollowsTheLastSeparatorOfEitherKind) {
  struct {
    const char* name;
    const char* last;
  } cases[] = {{"a/b", "b"}, {"a\\b", "b"}, {"a/b\\c", "c"}, {"plain", "plain"}, {"dir/", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(last_path_component(c.name), c.last) << c.name;
}

TEST(PartialFileTemplate, IsHiddenRandomisedAndShortEnoughForTheEngineSuffix) {
  // The six X's are the placeholder that the mkstemp family of functions replaces with random
  // characters.
  EXPECT_EQ(partial_file_template("report.csv"), ".report.csv.XXXXXX.part");
  // 255 bytes, the longest name that cleaning lets through. The template adds 13 bytes, 1 for the
  // dot, 7 for ".XXXXXX" and 5 for ".part", so with 16 more kept free at most 226 bytes of the
  // name can stay.
  const std::string long_template = partial_file_template(std::string(251, 'd') + ".csv");
  EXPECT_TRUE(long_template.starts_with("."));
  EXPECT_TRUE(long_template.ends_with(".csv.XXXXXX.part")) << "the extension is kept";
  // The engine may write an intermediate file with a suffix of its own.
  EXPECT_LE(long_template.size() + 16, kMaxFileNameBytes);
}

// The number and the extension are kept whole and the stem pays for them. In a full 255-byte name
// " (2)" costs 4 bytes and leaves 247 of 251 letters; " (9999)" costs 7 and leaves 244. Only a
// number written as the function itself writes it, after a blank and without a leading zero, is
// replaced; any other stays as part of the name and gets a second one behind it.
TEST(NumberedDownloadName, PutsTheNumberBeforeTheExtension) {
  struct {
    const char* what;
    std::string name;
    unsigned number;
    std::string numbered;
  } cases[] = {
      {"before the extension", "members export.csv", 2, "members export (2).csv"},
      {"only the last extension", "report.2026.csv", 2, "report.2026 (2).csv"},
      {"a compressed archive keeps both parts", "backup.tar.gz", 2, "backup (2).tar.gz"},
      {"in any case", "BACKUP.TAR.XZ", 3, "BACKUP (3).TAR.XZ"},
      {"a lone compression extension is one extension", "data.gz", 2, "data (2).gz"},
      {"no extension: at the end", "README", 2, "README (2)"},
      {"a dotfile has no extension", ".bashrc", 2, ".bashrc (2)"},
      {"a dotfile's own extension counts", ".config.json", 2, ".config (2).json"},
      {"a dot among words is no extension", "Mr. Smith", 2, "Mr. Smith (2)"},
      {"an earlier number is replaced", "members export (2).csv", 3, "members export (3).csv"},
      {"a number of several digits", "report (12)", 13, "report (13)"},
      {"no blank before it: part of the name", "report(2).csv", 2, "report(2) (2).csv"},
      {"a leading zero is no number of ours", "take (02).csv", 2, "take (02) (2).csv"},
      {"empty parentheses are no number", "x ().csv", 2, "x () (2).csv"},
      {"Persian name", kPersianReport + kNonJoiner + "1.csv", 2, kPersianReport + kNonJoiner + "1 (2).csv"},
      {"255 bytes: the stem is cut", std::string(251, 'a') + ".csv", 2, std::string(247, 'a') + " (2).csv"},
      {"a number of four digits still fits", std::string(251, 'a') + ".csv", 9999,
       std::string(244, 'a') + " (9999).csv"},
      {"without extension, cut at the end", std::string(255, 'c'), 2, std::string(251, 'c') + " (2)"},
      {"a cut ending on a blank loses it", std::string(246, 'g') + " hhh.csv", 2,
       std::string(246, 'g') + " (2).csv"},
      {"an extension too long for a stem is cut like the rest", "a." + std::string(200, 'e'), 2,
       "a." + std::string(200, 'e') + " (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(numbered_download_name(c.name, c.number), c.numbered);
  }
}

TEST(NumberedDownloadName, CutsOnACharacterBoundaryWithinTheLimit) {
  std::string persian;
  for (int i = 0; i < 125; ++i) persian += "\xd8\xa7";  // 250 bytes
  // 254 bytes before numbering. With " (2).txt" taking 8, 247 are left, so 123 characters or 246
  // bytes fit.
  const std::string numbered = numbered_download_name(persian + ".txt", 2);
  EXPECT_LE(numbered.size(), kMaxFileNameBytes);
  EXPECT_TRUE(numbered.ends_with(" (2).txt"));
  // The 8 bytes are " (2)" and ".txt"; the rest must be whole 2-byte characters.
  EXPECT_EQ((numbered.size() - 8) % 2, 0U) << "a character was split";
  // A numbered name has to pass the cleaning unchanged, or the name found free would differ from
  // the one a later cleaning makes of it.
  EXPECT_EQ(clean_download_name(numbered, "download"), numbered)
      << "the name is no longer one a save proposes";
}

// The search tries the name itself, then numbers upwards from 2, or from the one after the number
// the name already carries: "r (2).csv" goes on to 3. It stops at the first free one, so a gap is
// used before a higher number.
TEST(FreeDownloadName, ProposesTheFirstNameNotTaken) {
  struct {
    const char* what;
    std::string name;
    std::set<std::string> taken;
    std::string proposed;
  } cases[] = {
      {"a free name as it is", "members export.csv", {"other.csv"}, "members export.csv"},
      {"the second of a name", "members export.csv", {"members export.csv"}, "members export (2).csv"},
      {"a gap is filled", "r.csv", {"r.csv", "r (3).csv"}, "r (2).csv"},
      {"the third", "r.csv", {"r.csv", "r (2).csv"}, "r (3).csv"},
      {"a numbered name goes on from its number's place", "r (2).csv", {"r (2).csv"}, "r (3).csv"},
      {"names differ in case on Linux", "R.csv", {"r.csv"}, "R.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The predicate stands in for a look into the directory and compares exactly, which is why
    // "r.csv" does not block "R.csv".
    EXPECT_EQ(free_download_name(c.name, [&](const std::string& n) { return c.taken.contains(n); }),
              c.proposed);
  }
}

// With a predicate that says taken to everything, the search ends only by its own limit, and then
// returns a name that is in fact taken; the caller has to be ready for that.
TEST(FreeDownloadName, GivesTheNameItselfWhenEveryNumberIsTaken) {
  unsigned asked = 0;
  EXPECT_EQ(free_download_name("r.csv",
                               [&](const std::string&) {
                                 ++asked;
                                 return true;
                               }),
            "r.csv");
  // One question for the bare name plus kMaxNameNumber - 1 for the numbers from 2 to the limit.
  EXPECT_EQ(asked, kMaxNameNumber) << "the name and each number from 2 are asked about once";
}

}  // namespace
}  // namespace velko
