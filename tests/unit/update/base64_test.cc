// The piece decoder against its rules, and the fast decoder against the plain
// byte-at-a-time one over many random and hostile texts.

#include "update/base64.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update_test_support.h"

namespace velko {
namespace {

constexpr base64::FastPath kPaths[] = {base64::FastPath::groups, base64::FastPath::ssse3,
                                       base64::FastPath::avx2};

// Every decoder, so that every rule is checked against each.
std::optional<std::string> fast(std::string_view text, base64::FastPath path) {
  auto out = base64::decode_using(text, path);
  if (!out) return std::nullopt;
  return std::string(out->view());
}
std::optional<std::string> reference(std::string_view text) {
  auto out = base64::decode_reference(text);
  if (!out) return std::nullopt;
  return *out;
}

struct Case {
  const char* what;
  std::string text;
  std::optional<std::string> bytes;  // nullopt: "bad base64"
};

const Case kCases[] = {
    {"whole group", "QUJD", "ABC"},
    {"blanks and line ends skipped anywhere", "QUJ D\r\n", "ABC"},
    {"tab inside a group", "Q\tU\tJ\tD", "ABC"},
    {"leading blanks", " \t\r\nQUJD", "ABC"},
    {"padding ends the text", "QUI=", "AB"},
    {"anything after padding ignored", "QUI=!!!", "AB"},
    {"invalid bytes after padding ignored", "QUJD=\xff\x80-_", "ABC"},
    {"more values after padding ignored", "QUJD=QUJD", "ABC"},
    {"missing padding accepted", "QUI", "AB"},
    {"two values make one byte", "QQ", "A"},
    {"one value makes nothing", "Q", ""},
    {"leftover bits are not validated", "QUJ", "AB"},
    {"foreign byte before padding", "QUI!", std::nullopt},
    {"url-safe minus refused", "QUJD-A", std::nullopt},
    {"url-safe underscore refused", "QU_D", std::nullopt},
    {"plus and slash are values", "+/+/", "\xfb\xff\xbf"},
    {"empty text is a valid piece", "", ""},
    {"only blanks", " \r\n\t", ""},
    {"leading padding gives nothing", "=QUJD", ""},
    {"leading padding hides foreign bytes", "=!!", ""},
    {"vertical tab is not skipped", "QU\vJD", std::nullopt},
    {"form feed is not skipped", "QU\fJD", std::nullopt},
    {"NUL is not skipped", std::string("QU\0JD", 5), std::nullopt},
    {"non-ASCII character refused", "QUJD\xc3\xa9", std::nullopt},
    {"high byte refused", "\xff", std::nullopt},
    {"at sign refused", "QUJ@", std::nullopt},
    {"brackets refused", "QU[D", std::nullopt},
    {"backquote refused", "QU`D", std::nullopt},
    {"brace refused", "QU{D", std::nullopt},
    {"colon refused", "QU:D", std::nullopt},
    {"foreign byte deep inside a long valid text", std::string(64, 'A') + "!" + std::string(64, 'A'),
     std::nullopt},
    {"blank deep inside a long valid text", std::string(61, 'A') + " " + std::string(3, 'A'),
     std::string(48, '\0')},
    {"padding deep inside a long valid text", std::string(40, 'A') + "=" + std::string(40, '!'),
     std::string(30, '\0')},
    {"line breaks every 76 characters", std::string(76, '/') + "\r\n" + std::string(76, '/') + "\r\n",
     std::string(114, '\xff')},
};

TEST(Base64Decode, EachRuleHoldsForEveryDecoder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reference(c.text), c.bytes);
    auto automatic = base64::decode(c.text);
    EXPECT_EQ(automatic ? std::optional<std::string>(automatic->view()) : std::nullopt, c.bytes);
    for (auto path : kPaths) {
      if (base64::supported(path)) {
        EXPECT_EQ(fast(c.text, path), c.bytes) << "path " << int(path);
      }
    }
  }
}

TEST(Base64Decode, ThisMachineHasTheVectorPathsUnderTest) {
#if defined(__x86_64__)
  // The x86-64 build carries vector paths; if none can run here, their
  // checks above would pass without having run.
  if (!base64::supported(base64::FastPath::avx2) && !base64::supported(base64::FastPath::ssse3)) {
    GTEST_SKIP() << "no SSSE3 or AVX2 on this processor";
  }
#endif
  EXPECT_TRUE(base64::supported(base64::FastPath::groups));
}

TEST(Base64Decode, ReservesThreeBytesPerFourCharactersPlusThreeOnce) {
  for (auto path : kPaths) {
    if (!base64::supported(path)) continue;
    for (std::size_t length : {0u, 1u, 3u, 4u, 5u, 19u, 20u, 39u, 40u, 41u, 1000u}) {
      const std::string text(length, 'A');
      auto out = base64::decode_using(text, path);
      ASSERT_TRUE(out);
      EXPECT_EQ(out->capacity(), length / 4 * 3 + 3) << length;
      EXPECT_EQ(out->size(), length * 6 / 8) << length;
    }
  }
}

// The randomized comparison: the fast decoder takes whole blocks and groups
// and falls back to the exact rules at any unusual byte, so these texts put
// unusual bytes at every offset relative to the block and group boundaries.
class Base64Differential : public ::testing::Test {
 protected:
  std::mt19937_64 rng_{0x5eedba5e64ull};

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Every fast path this processor has must agree with the reference.
  void check(const std::string& text) {
    const auto want = reference(text);
    for (auto path : kPaths) {
      if (!base64::supported(path)) continue;
      auto out = base64::decode_using(text, path);
      ASSERT_EQ(out.has_value(), want.has_value()) << "path " << int(path) << ", length " << text.size();
      if (want) {
        ASSERT_EQ(out->view(), *want) << "path " << int(path) << ", length " << text.size();
      }
    }
  }
};

// Lengths on both sides of the 16- and 32-byte blocks, the 20- and 40-byte
// margins of their stores, and the 4- and 8-byte groups.
std::vector<std::size_t> boundary_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 140; ++n) lengths.push_back(n);
  for (std::size_t base = 160; base <= 5000; base = base * 3 / 2) {
    for (std::size_t d = 0; d < 9; ++d) lengths.push_back(base - 4 + d);
  }
  lengths.push_back(4999);
  lengths.push_back(5000);
  return lengths;
}

TEST_F(Base64Differential, ValidTextOfRandomBytesDecodesToThoseBytes) {
  for (std::size_t n : boundary_lengths()) {
    const std::string bytes = random_bytes(n * 3 / 4);
    std::string text = encode_base64(bytes);
    if (below(2) == 0) {
      while (!text.empty() && text.back() == '=') text.pop_back();
    }
    auto want = base64::decode_reference(text);
    ASSERT_TRUE(want) << n;
    ASSERT_EQ(*want, bytes) << n;
    check(text);
  }
}

TEST_F(Base64Differential, FastAgreesWithReferenceWithBlanksSprinkledIn) {
  static const char kBlanks[] = {'\t', '\n', '\r', ' '};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : boundary_lengths()) {
      std::string text = encode_base64(random_bytes(n * 3 / 4));
      // From rare blanks, which leave long runs for the fast path, to dense ones.
      const std::size_t every = 1 + below(round == 0 ? 200 : 8);
      std::string sprinkled;
      for (char c : text) {
        if (below(every) == 0) sprinkled.push_back(kBlanks[below(4)]);
        sprinkled.push_back(c);
      }
      check(sprinkled);
    }
  }
}

TEST_F(Base64Differential, FastAgreesWithReferenceWithPaddingAtRandomPlaces) {
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : boundary_lengths()) {
      std::string text = encode_base64(random_bytes(n));
      if (text.empty()) continue;
      const auto at = static_cast<std::ptrdiff_t>(below(text.size() + 1));
      text.insert(text.begin() + at, '=');
      // Garbage after the first pad character must not matter.
      if (below(2) == 0) {
        const std::string garbage = random_bytes(below(40));
        const auto pad = static_cast<std::ptrdiff_t>(text.find('='));
        text.insert(text.begin() + pad + 1, garbage.begin(), garbage.end());
      }
      check(text);
    }
  }
}

TEST_F(Base64Differential, FastAgreesWithReferenceWithForeignBytesAtRandomPlaces) {
  static const std::string kForeign = std::string("-_!@[`{:\v\f\x7f\x80\xc3\xff", 14) + std::string(1, '\0');
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : boundary_lengths()) {
      std::string text = encode_base64(random_bytes(n));
      const std::size_t pad = text.find('=');
      const std::size_t at = below(text.size() + 1);
      text.insert(at, 1, kForeign[below(kForeign.size())]);
      // Before the first "=" the byte must fail the piece; after it, it is ignored.
      if (at <= pad) {
        ASSERT_FALSE(reference(text).has_value()) << n;
      }
      check(text);
    }
  }
}

TEST_F(Base64Differential, FastAgreesWithReferenceOnRandomBytes) {
  // Mostly invalid texts, plus texts over a small alphabet of values, blanks
  // and "=" so that many of them decode.
  static const char kMix[] = "AZaz09+/ \t\r\n=QUJD";
  for (std::size_t n : boundary_lengths()) {
    check(random_bytes(n));
    std::string mixed(n, 'A');
    for (auto& c : mixed) c = kMix[below(sizeof kMix - 1)];
    check(mixed);
    std::string mostly_values(n, 'A');
    for (auto& c : mostly_values) c = below(50) == 0 ? kMix[8 + below(5)] : kMix[below(8)];
    check(mostly_values);
  }
}

// The bytes a JSON string holds as themselves, by the definition: printable
// ASCII other than the quote and the backslash.
bool plain_byte(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

std::optional<std::string> plain(std::string_view text, base64::FastPath path) {
  auto out = base64::decode_plain_using(text, path);
  if (!out) return std::nullopt;
  return std::string(out->view());
}

// What decode_plain must give: the decoder's bytes for a text of plain bytes, nothing for any other.
std::optional<std::string> plain_wanted(std::string_view text) {
  for (const char c : text) {
    if (!plain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return reference(text);
}

TEST(Base64Plain, EveryByteIsPlainExactlyWhenAJsonStringHoldsItAsItself) {
  // Each byte alone, and at every place of a run longer than two vector blocks.
  for (int c = 0; c < 256; ++c) {
    const bool want = plain_byte(static_cast<unsigned char>(c));
    EXPECT_EQ(base64::plain_json_bytes(std::string(1, static_cast<char>(c))), want) << c;
    for (std::size_t at = 0; at < 40; ++at) {
      std::string run(40, 'Q');
      run[at] = static_cast<char>(c);
      ASSERT_EQ(base64::plain_json_bytes(run), want) << c << " at " << at;
    }
  }
  EXPECT_TRUE(base64::plain_json_bytes(""));
}

TEST(Base64Plain, DecodesOnlyPlainBase64AndRefusesEveryOtherByteWhereverItStands) {
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: left to the reader and the decoder
  } cases[] = {
      {"whole group", "QUJD", "ABC"},
      {"space is plain and skipped", "QUJ D ", "ABC"},
      {"tab is skipped by the decoder but not plain", "QUJ\tD", std::nullopt},
      {"line feed is not plain", "QUJD\n", std::nullopt},
      {"carriage return is not plain", "\rQUJD", std::nullopt},
      {"plain junk after padding", "QUI=!!!", "AB"},
      {"values after padding", "QUJD=QUJD", "ABC"},
      {"control byte after padding", "QUI=\x01", std::nullopt},
      {"tab after padding", "QUI=\t", std::nullopt},
      {"quote after padding", "QUI=\"", std::nullopt},
      {"backslash after padding", "QUI=\\", std::nullopt},
      {"non-ASCII after padding", "QUI=\xc3\xa9", std::nullopt},
      {"delete after padding", "QUI=\x7f", std::nullopt},
      {"plain foreign byte", "QUI!", std::nullopt},
      {"url-safe alphabet", "QU-_", std::nullopt},
      {"backslash before padding", "QU\\JD", std::nullopt},
      {"empty text", "", ""},
      {"only padding", "=", ""},
      {"padding then a space", "= ", ""},
      {"long valid text", std::string(300, 'A') + "QUJD", std::string(225, '\0') + "ABC"},
      {"line feed deep in a long text", std::string(100, 'A') + "\n" + std::string(100, 'A'), std::nullopt},
      {"control byte deep after padding", std::string(100, 'A') + "=" + std::string(100, 'A') + "\x1f",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(plain_wanted(c.text), c.bytes) << "the table contradicts the rules";
    auto automatic = base64::decode_plain(c.text);
    EXPECT_EQ(automatic ? std::optional<std::string>(automatic->view()) : std::nullopt, c.bytes);
    for (auto path : kPaths) {
      if (base64::supported(path)) {
        EXPECT_EQ(plain(c.text, path), c.bytes) << "path " << int(path);
      }
    }
  }
  // Every rule of the decoder, read through the plain entry.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (auto path : kPaths) {
      if (base64::supported(path)) {
        EXPECT_EQ(plain(c.text, path), plain_wanted(c.text)) << "path " << int(path);
      }
    }
  }
}

// One byte at every place of long valid texts, before and after the first
// "=", relative to every block and group boundary: a byte that is not plain
// refuses the text, a plain one leaves the decoder's answer.
TEST_F(Base64Differential, PlainDecodeAgreesWithPlainnessAndTheReference) {
  static const std::string kBytes =
      std::string("\t\n\r \"\\\x01\x1f\x7f\x80\xc3\xff!-=A", 16) + std::string(1, '\0');
  for (std::size_t n : {0u, 7u, 19u, 20u, 40u, 41u, 95u}) {
    const std::string text = encode_base64(random_bytes(n));
    for (const std::string tail : {"", "=", "=QUJD=!x"}) {
      const std::string base = text + tail;
      for (std::size_t at = 0; at <= base.size(); ++at) {
        for (const char b : kBytes) {
          std::string probe = base;
          probe.insert(at, 1, b);
          const auto want = plain_wanted(probe);
          for (auto path : kPaths) {
            if (!base64::supported(path)) continue;
            ASSERT_EQ(plain(probe, path), want)
                << "path " << int(path) << ", byte " << int(static_cast<unsigned char>(b)) << " at " << at
                << " of " << probe.size();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velko
