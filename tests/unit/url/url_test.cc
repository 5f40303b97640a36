// The URL parser against the behaviour the web view shows for the same input:
// successes by their full serialisation, failures by their kind.

#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velko::url {
namespace {

using K = ParseErrorKind;

// Folds either outcome into one string, so a single EXPECT_EQ can check a success or a failure and
// a mismatch prints what came back instead. The "href " and "error " prefixes keep the two apart:
// a URL that was meant to fail never equals the expected text just because the words are similar.
std::string show(const Result<Url, ParseError>& r) {
  return r ? "href " + r->href() : "error " + std::string(describe(r.error().kind));
}

// One row for an input that must parse. The strings are C strings and end at their first NUL, so
// an input with a NUL in the middle cannot be a row here; it needs a string_view with an explicit
// length, as in EmbeddedNulBytesAreNotTruncation.
struct Success {
  // Raw bytes as the parser gets them. A hex escape in C++ swallows every hex digit that follows,
  // so a row splits its literal where the next letter is a to f: "\xBC" "cher" keeps the c out of
  // the escape.
  const char* input;
  const char* base;  // nullptr: no base
  const char* href;
};

// Grouped by the part of the parser a row exercises. In the IPv6 group, [1:0:0:2::3:0] names six
// pieces, so "::" stands for two zeros and the address is 1,0,0,2,0,0,3,0; both zero runs have
// length two and the first one is compressed, giving [1::2:0:0:3:0].
// RandomInputsNeverCrashAndHrefReparsesToItself also draws its starting URLs from this table by
// index, so adding or removing a row changes the inputs its fixed seeds produce.
const Success kSuccesses[] = {
    // The panel address and the prefix-test neighbours the shell relies on.
    {"https://app.velko.io/app/workspace-admin?standalone=1", nullptr,
     "https://app.velko.io/app/workspace-admin?standalone=1"},
    {"httpx://host/", nullptr, "httpx://host/"},
    {"HTTPS://APP.VELKO.IO/", nullptr, "https://app.velko.io/"},
    {"http://example.com", nullptr, "http://example.com/"},
    {"HtTp://ExAmPlE.CoM/PaTh", nullptr, "http://example.com/PaTh"},
    // Stripping and removal of whitespace.
    {"  \t http://a/ \n", nullptr, "http://a/"},
    {"\x01\x1f http://a/\x00", nullptr, "http://a/"},
    {"ht\ttp://a\n/b\rc", nullptr, "http://a/bc"},
    // Slashes, backslashes and missing slashes after a special scheme.
    {"http:/x", nullptr, "http://x/"},
    {"http:x", nullptr, "http://x/"},
    {"http:///x", nullptr, "http://x/"},
    {"http:\\\\x\\y\\z", nullptr, "http://x/y/z"},
    {"https:////a/b", nullptr, "https://a/b"},
    // Credentials.
    {"http://user:pass@h/", nullptr, "http://user:pass@h/"},
    {"http://user:pa ss@h/", nullptr, "http://user:pa%20ss@h/"},
    {"http://a@b@c/", nullptr, "http://a%40b@c/"},
    {"http://:p@h/", nullptr, "http://:p@h/"},
    {"http://u:@h/", nullptr, "http://u@h/"},
    {"http://@h/", nullptr, "http://h/"},
    {"http://u:p:q@h/", nullptr, "http://u:p%3Aq@h/"},
    {"http://u;=[]^|@h/", nullptr, "http://u%3B%3D%5B%5D%5E%7C@h/"},
    // Ports: defaults elided per scheme, leading zeros, empty port.
    {"https://a:443/", nullptr, "https://a/"},
    {"http://a:80/", nullptr, "http://a/"},
    {"http://a:443/", nullptr, "http://a:443/"},
    {"ws://h:80", nullptr, "ws://h/"},
    {"wss://h:443/", nullptr, "wss://h/"},
    {"ftp://h:21/", nullptr, "ftp://h/"},
    {"ftp://h:80/", nullptr, "ftp://h:80/"},
    {"http://a:65535/", nullptr, "http://a:65535/"},
    {"http://a:0/", nullptr, "http://a:0/"},
    {"http://a:00080/", nullptr, "http://a/"},
    {"http://a:000000000000000000081/", nullptr, "http://a:81/"},
    {"http://h:/", nullptr, "http://h/"},
    {"sc://h:80/", nullptr, "sc://h:80/"},
    {"sc://h:/", nullptr, "sc://h/"},
    // IPv4 in all its number forms.
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
    {"http://0x7F000001/", nullptr, "http://127.0.0.1/"},
    {"http://127.1/", nullptr, "http://127.0.0.1/"},
    {"http://1.256/", nullptr, "http://1.0.1.0/"},
    {"http://1.2.65535/", nullptr, "http://1.2.255.255/"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"http://0x/", nullptr, "http://0.0.0.0/"},
    {"http://00/", nullptr, "http://0.0.0.0/"},
    {"http://0x.0X.0/", nullptr, "http://0.0.0.0/"},
    {"http://%31%32%37.1/", nullptr, "http://127.0.0.1/"},
    {"http://1.2.3.09a/", nullptr, "http://1.2.3.09a/"},
    {"http://foo.1a/", nullptr, "http://foo.1a/"},
    {"sc://1.2.3.256/", nullptr, "sc://1.2.3.256/"},
    // IPv6: compression of the longest first zero run, lower-case hex, embedded IPv4.
    {"http://[0:0::1]/", nullptr, "http://[::1]/"},
    {"http://[::ffff:1.2.3.4]/", nullptr, "http://[::ffff:102:304]/"},
    {"http://[1:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/"},
    {"http://[1::]/", nullptr, "http://[1::]/"},
    {"http://[::]/", nullptr, "http://[::]/"},
    {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
    {"http://[1:0:2:0:0:0:3:0]/", nullptr, "http://[1:0:2::3:0]/"},
    {"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/"},
    {"http://[A:B::C]/", nullptr, "http://[a:b::c]/"},
    {"http://[0001:0ABC::]:8080/", nullptr, "http://[1:abc::]:8080/"},
    {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
    {"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "http://[1:2:3:4:5:6:102:304]/"},
    {"sc://[::1]/", nullptr, "sc://[::1]/"},
    // Paths: dot segments in plain and percent-encoded forms, encoding.
    {"http://a/a/./b/../c", nullptr, "http://a/a/c"},
    {"http://a/%2e%2E/x/%2e/y", nullptr, "http://a/x/y"},
    {"http://a/b/.%2E/c", nullptr, "http://a/c"},
    {"http://a/b/%2E./c", nullptr, "http://a/c"},
    {"http://a/b/..", nullptr, "http://a/"},
    {"http://a/b/.", nullptr, "http://a/b/"},
    {"http://a/b/...", nullptr, "http://a/b/..."},
    {"http://a/b/%2e%2e%2e", nullptr, "http://a/b/%2e%2e%2e"},
    {"http://a/b\\..\\c", nullptr, "http://a/c"},
    {"http://a/../../..", nullptr, "http://a/"},
    {"http://a/b c", nullptr, "http://a/b%20c"},
    {"http://a/p`{}^|", nullptr, "http://a/p%60%7B%7D%5E|"},
    {"http://a/\"<>", nullptr, "http://a/%22%3C%3E"},
    {"http://a/%zz%", nullptr, "http://a/%zz%"},
    {"http://a/\xC3\xBC", nullptr, "http://a/%C3%BC"},
    {"http://a/\xFF", nullptr, "http://a/%EF%BF%BD"},
    {"http://a/\x7F", nullptr, "http://a/%7F"},
    {"sc://a/b\\..\\c", nullptr, "sc://a/b\\..\\c"},
    {"sc://a/b/../c", nullptr, "sc://a/c"},
    // Queries and fragments, with the extra apostrophe encoding of special schemes.
    {"http://a/?'q'", nullptr, "http://a/?%27q%27"},
    {"sc://a/?'q'", nullptr, "sc://a/?'q'"},
    {"http://a/?a b\"#<>`", nullptr, "http://a/?a%20b%22#%3C%3E%60"},
    {"http://a/?q=1#f=2?#x", nullptr, "http://a/?q=1#f=2?#x"},
    {"http://a/?", nullptr, "http://a/?"},
    {"http://a/#", nullptr, "http://a/#"},
    {"http://a/?\xC3\xA9#\xC3\xA9", nullptr, "http://a/?%C3%A9#%C3%A9"},
    {"http://a/?{}|^", nullptr, "http://a/?{}|^"},
    // File URLs: drive letters, localhost, hosts.
    {"file:///C:/x", nullptr, "file:///C:/x"},
    {"file://localhost/etc", nullptr, "file:///etc"},
    {"file://LOCALHOST/etc", nullptr, "file:///etc"},
    {"file://C|/", nullptr, "file:///C:/"},
    {"file:/C|/x", nullptr, "file:///C:/x"},
    {"file:C:/x", nullptr, "file:///C:/x"},
    {"file:///C|/../..", nullptr, "file:///C:/"},
    {"file://example.net/C:/", nullptr, "file://example.net/C:/"},
    {"file://host/x", nullptr, "file://host/x"},
    {"file://1.2.3.4/x", nullptr, "file://1.2.3.4/x"},
    {"file:", nullptr, "file:///"},
    {"file:?q", nullptr, "file:///?q"},
    {"file:#f", nullptr, "file:///#f"},
    {"file:...", nullptr, "file:///..."},
    {"file:\\\\server\\share", nullptr, "file://server/share"},
    {"FILE:///tmp/a%20b", nullptr, "file:///tmp/a%20b"},
    // Non-special schemes: opaque paths and opaque hosts.
    {"mailto:x", nullptr, "mailto:x"},
    {"mailto:x@y.z?subject=Hi There", nullptr, "mailto:x@y.z?subject=Hi%20There"},
    {"sc://h/p", nullptr, "sc://h/p"},
    {"sc:a b c", nullptr, "sc:a b c"},
    {"sc:a \xC3\xA9\x01"
     "b",
     nullptr, "sc:a %C3%A9%01b"},
    {"mailto:a ?x", nullptr, "mailto:a%20?x"},
    {"mailto:a #x", nullptr, "mailto:a%20#x"},
    {"sc:\\\\x", nullptr, "sc:\\\\x"},
    {"sc:", nullptr, "sc:"},
    {"sc://", nullptr, "sc://"},
    {"sc:///p", nullptr, "sc:///p"},
    {"sc://\xC3\xBC/", nullptr, "sc://%C3%BC/"},
    {"sc://a%2fb/", nullptr, "sc://a%2fb/"},
    {"sc://H/", nullptr, "sc://H/"},
    {"sc:/.//x", nullptr, "sc:/.//x"},
    {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    {"other:/..//p", nullptr, "other:/.//p"},
    {"a1+-.:x", nullptr, "a1+-.:x"},
    {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
    {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
    {"blob:https://a:8/x", nullptr, "blob:https://a:8/x"},
    // IDNA (UTS #46 with the web's settings): Unicode to xn--, case mapping, width
    // mapping, ideographic full stop, deviation characters kept, symbols and emoji,
    // hyphens anywhere, joiners and right-to-left labels where their rules allow.
    {"http://b\xC3\xBC"
     "cher.de/",
     nullptr, "http://xn--bcher-kva.de/"},
    {"http://B\xC3\x9C"
     "CHER.de/",
     nullptr, "http://xn--bcher-kva.de/"},
    {"http://XN--BCHER-KVA.de/", nullptr, "http://xn--bcher-kva.de/"},
    {"http://xn--nxasmq6b/", nullptr, "http://xn--nxasmq6b/"},
    {"http://xn--Bcher-kva.de/", nullptr, "http://xn--bcher-kva.de/"},
    {"http://\xC3\xBC.xn--zca/", nullptr, "http://xn--tda.xn--zca/"},
    {"http://caf\xC3\xA9.com/", nullptr, "http://xn--caf-dma.com/"},
    {"http://cafe\xCC\x81.com/", nullptr, "http://xn--caf-dma.com/"},
    {"http://%C3%A9.com/", nullptr, "http://xn--9ca.com/"},
    // A forbidden ASCII character that a following combining mark composes
    // into an allowed one (U+0338 over "<", ">" and "="), also percent-encoded.
    {"https://<\xCC\xB8/x", nullptr, "https://xn--gdh/x"},
    {"https://>\xCC\xB8/x", nullptr, "https://xn--hdh/x"},
    {"https://=\xCC\xB8/x", nullptr, "https://xn--1ch/x"},
    {"https://a<\xCC\xB8"
     "b.com/",
     nullptr, "https://xn--ab-tjv.com/"},
    {"https://%3C%CC%B8/", nullptr, "https://xn--gdh/"},
    {"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/"},
    {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", nullptr, "http://ex.com/"},
    {"http://a\xE3\x80\x82"
     "b/",
     nullptr, "http://a.b/"},
    {"http://a\xC2\xAD"
     "b.com/",
     nullptr, "http://ab.com/"},
    {"http://\xE2\x84\x8C.com/", nullptr, "http://h.com/"},
    {"http://a_b.com/", nullptr, "http://a_b.com/"},
    {"http://-a-.com/", nullptr, "http://-a-.com/"},
    {"http://ab--c.com/", nullptr, "http://ab--c.com/"},
    {"http://a..b/", nullptr, "http://a..b/"},
    {"http://a./", nullptr, "http://a./"},
    {"http://%41.com", nullptr, "http://a.com/"},
    {"http://a$b!c*d/", nullptr, "http://a$b!c*d/"},
    {"http://\xF0\x9F\x92\xA9.la/", nullptr, "http://xn--ls8h.la/"},
    {"http://xn--ls8h.la/", nullptr, "http://xn--ls8h.la/"},
    {"https://%e2%98%83", nullptr, "https://xn--n3h/"},
    {"http://\xE2\x84\xA2.com/", nullptr, "http://tm.com/"},
    {"http://\xE2\x91\xA0.com/", nullptr, "http://1.com/"},
    {"http://www.lookout\xE2\x80\xA7net/", nullptr, "http://www.xn--lookoutnet-406e/"},
    {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/", nullptr, "http://127.0.0.1/"},
    {"http://\xCF\x82.gr/", nullptr, "http://xn--3xa.gr/"},
    {"http://-\xC3\xBC.com/", nullptr, "http://xn----eha.com/"},
    {"http://\xC3\xBC-.com/", nullptr, "http://xn----dha.com/"},
    {"http://ab--\xC3\xBC.com/", nullptr, "http://xn--ab---3ra.com/"},
    {"http://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7.com/", nullptr, "http://xn--11b2ezcw70k.com/"},
    {"http://\xD8\xA8\xE2\x80\x8C\xD8\xA7.com/", nullptr, "http://xn--mgbb899q.com/"},
    {"http://a.\xD7\x90/", nullptr, "http://a.xn--4db/"},
    // Relative references against the reference base of the URI examples.
    {"g:h", "http://a/b/c/d;p?q", "g:h"},
    {"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"./g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
    {"/g", "http://a/b/c/d;p?q", "http://a/g"},
    {"//g", "http://a/b/c/d;p?q", "http://g/"},
    {"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/d;p?q", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/d;p?q", "http://a/b/c/g#s"},
    {";x", "http://a/b/c/d;p?q", "http://a/b/c/;x"},
    {"", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q"},
    {"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/d;p?q", "http://a/b/c/"},
    {"..", "http://a/b/c/d;p?q", "http://a/b/"},
    {"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
    {"../..", "http://a/b/c/d;p?q", "http://a/"},
    {"../../../../g", "http://a/b/c/d;p?q", "http://a/g"},
    {"/./g", "http://a/b/c/d;p?q", "http://a/g"},
    {"/../g", "http://a/b/c/d;p?q", "http://a/g"},
    {"g.", "http://a/b/c/d;p?q", "http://a/b/c/g."},
    {"..g", "http://a/b/c/d;p?q", "http://a/b/c/..g"},
    {"g;x=1/../y", "http://a/b/c/d;p?q", "http://a/b/c/y"},
    {"g?y/../x", "http://a/b/c/d;p?q", "http://a/b/c/g?y/../x"},
    {"g#s/../x", "http://a/b/c/d;p?q", "http://a/b/c/g#s/../x"},
    {"http:g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"https:g", "http://a/b/c/d;p?q", "https://g/"},
    {"../x", "https://a/b/c/d", "https://a/b/x"},
    {"\\x", "https://a/b/c/d", "https://a/x"},
    {"\\\\x\\y", "https://a/b/c/d", "https://x/y"},
    {"//u@h2:8/p", "https://a/b", "https://u@h2:8/p"},
    {"?q", "http://u:p@a:81/b", "http://u:p@a:81/b?q"},
    {"x", "http://a", "http://a/x"},
    {"../c", "sc://h/a/b", "sc://h/c"},
    {"//other", "sc://h/a/b", "sc://other"},
    {"\\x", "sc://h/a/b", "sc://h/a/\\x"},
    {"#f", "mailto:x", "mailto:x#f"},
    {"#g", "mailto:x?q#f", "mailto:x?q#g"},
    {"../../../x", "file:///C:/a/b", "file:///C:/x"},
    {"/y", "file:///C:/a/b", "file:///C:/y"},
    {"//h/z", "file:///C:/a/b", "file://h/z"},
    {"?q", "file:///C:/a/b", "file:///C:/a/b?q"},
    {"D|/q", "file:///C:/a/b", "file:///D:/q"},
    {"C|/x", "file://host/a", "file://host/C:/x"},
    {"//localhost/x", "file://host/a", "file:///x"},
    {"x", "file://host/a/b", "file://host/a/x"},
    {"file:x", "file:///a/b", "file:///a/x"},
    {"file:", "file:///a/b?q#f", "file:///a/b?q"},
    {"http://other/", "file:///a", "http://other/"},
};

// Parses the base first when the row has one, then the input against it. A wrong href is reported
// and the loop goes on to the next row, while a base that does not parse ends the test.
TEST(UrlParse, SuccessfulInputsSerialiseToTheStandardHref) {
  for (const auto& c : kSuccesses) {
    // Declared outside the if because the parser is handed a pointer to the Url inside it, which
    // has to stay valid until the input has been parsed.
    std::optional<Url> base;
    if (c.base) {
      auto b = parse(c.base);
      ASSERT_TRUE(b) << "base " << c.base;
      // Copies the Url out of the result, since b is gone at the closing brace.
      base = *b;
    }
    // A null pointer means there is no base, so a relative input would fail here instead of being
    // resolved.
    auto r = parse(c.input, base ? &*base : nullptr);
    // Comparing through show() means a refused input appears in the failure message with its error
    // text, with no need to test r before reading its href.
    EXPECT_EQ(show(r), std::string("href ") + c.href)
        << "input [" << c.input << "] base " << (c.base ? c.base : "-");
  }
}

TEST(UrlParse, EmbeddedNulBytesAreNotTruncation) {
  // A NUL inside the input is percent-encoded, not the end of the input.
  auto r = parse(std::string_view("http://a/b\0c", 12));
  // Must hold before the next line, which reads the href through r.
  ASSERT_TRUE(r);
  // The "c" after %00 is what proves that the parser read on past the NUL.
  EXPECT_EQ(r->href(), "http://a/b%00c");
  // The same byte is an error in the host, where a special scheme refuses it, although the path
  // merely encodes it.
  EXPECT_EQ(show(parse(std::string_view("http://a\0b/", 11))), "error invalid domain character");
}

// One row for an input that must be refused. The kind matters as much as the refusal, because
// several rows would fail under more than one rule and pin which of them is reported.
struct Failure {
  const char* input;
  // As in Success, nullptr means the input is parsed with no base.
  const char* base;
  // Compared through the text describe() gives for it, so telling two kinds apart relies on their
  // texts being different; EveryKindHasItsUserFacingText pins those texts.
  ParseErrorKind kind;
};

// Many rows fix the order of the steps. A soft hyphen alone (\xC2\xAD) is mapped away first and
// only then found to be an empty host. A full-width percent sign before "41" turns into a plain
// "%" after percent-decoding is over, so it is refused and not read as "A". A last label that
// looks like a number makes the whole host an IPv4 address: "foo.09" is invalid_ipv4 and not a
// name. In "1.2.65536" the last number has two bytes to fill and exceeds 65535 by one.
const Failure kFailures[] = {
    {"http", nullptr, K::relative_without_base},
    {"", nullptr, K::relative_without_base},
    {"//x", nullptr, K::relative_without_base},
    {"/path", nullptr, K::relative_without_base},
    {"1http://a/", nullptr, K::relative_without_base},
    {"ht tp://a/", nullptr, K::relative_without_base},
    {"y", "mailto:x", K::missing_scheme_non_relative},
    {"?q", "sc:opaque", K::missing_scheme_non_relative},
    {"http://", nullptr, K::empty_host},
    {"http:///", nullptr, K::empty_host},
    {"http://:80/", nullptr, K::empty_host},
    {"http://?q", nullptr, K::empty_host},
    {"sc://:1", nullptr, K::empty_host},
    {"http://\xC2\xAD/", nullptr, K::empty_host},
    {"http://user@/", nullptr, K::host_missing},
    {"http://u:p@", nullptr, K::host_missing},
    {"sc://user@", nullptr, K::host_missing},
    {"http://a b/", nullptr, K::invalid_domain_character},
    {"http://a<b/", nullptr, K::invalid_domain_character},
    {"http://a%2fb/", nullptr, K::invalid_domain_character},
    {"http://a%25b/", nullptr, K::invalid_domain_character},
    {"http://a%00b/", nullptr, K::invalid_domain_character},
    {"http://a^b/", nullptr, K::invalid_domain_character},
    {"http://a|b/", nullptr, K::invalid_domain_character},
    {"http://a%7Fb/", nullptr, K::invalid_domain_character},
    {"http://\xEF\xBC\x85"
     "41.com/",
     nullptr, K::invalid_domain_character},
    {"file://user@h/", nullptr, K::invalid_domain_character},
    {"http://\xC3\xBC b/", nullptr, K::invalid_domain_character},
    {"http://a.\xC3\xBC%2F/", nullptr, K::invalid_domain_character},
    {"http://<\xC3\xBC/", nullptr, K::invalid_domain_character},
    {"http://a<\xCC\x81/", nullptr, K::invalid_domain_character},
    {"sc://a b/", nullptr, K::invalid_host_character},
    {"sc://a<b/", nullptr, K::invalid_host_character},
    {"sc://a^b/", nullptr, K::invalid_host_character},
    {"http://xn--/", nullptr, K::invalid_international_domain_name},
    {"http://xn--a/", nullptr, K::invalid_international_domain_name},
    {"http://a.xn--/", nullptr, K::invalid_international_domain_name},
    {"http://xn--ss-.de/", nullptr, K::invalid_international_domain_name},
    {"http://%ff/", nullptr, K::invalid_international_domain_name},
    {"http://xn--caf-yvc.com/", nullptr, K::invalid_international_domain_name},
    {"http://\xFF/", nullptr, K::invalid_international_domain_name},
    {"http://a\xE2\x80\x8D"
     "b.com/",
     nullptr, K::invalid_international_domain_name},
    {"http://\xD9\xA1"
     "a.com/",
     nullptr, K::invalid_international_domain_name},
    {"http://1a.\xD7\x90/", nullptr, K::invalid_international_domain_name},
    {"http://\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88.com/", nullptr,
     K::invalid_international_domain_name},
    {"http://xn--u-ccb.com/", nullptr, K::invalid_international_domain_name},
    {"http://\xE2\x84\x80.com/", nullptr, K::invalid_domain_character},
    {"http://\xC3\xBC.1/", nullptr, K::invalid_ipv4},
    {"http://a:65536/", nullptr, K::invalid_port},
    {"http://a:99999999999999999999/", nullptr, K::invalid_port},
    {"http://h:80a/", nullptr, K::invalid_port},
    {"http://h:-1/", nullptr, K::invalid_port},
    {"http://h:1:2/", nullptr, K::invalid_port},
    {"sc://h:x/", nullptr, K::invalid_port},
    {"http://1.2.3.4.5/", nullptr, K::invalid_ipv4},
    {"http://256.0.0.1/", nullptr, K::invalid_ipv4},
    {"http://1.256.0.1/", nullptr, K::invalid_ipv4},
    {"http://0x100.0/", nullptr, K::invalid_ipv4},
    {"http://1.2.3.256/", nullptr, K::invalid_ipv4},
    {"http://1.2.65536/", nullptr, K::invalid_ipv4},
    {"http://4294967296/", nullptr, K::invalid_ipv4},
    {"http://0x100000000/", nullptr, K::invalid_ipv4},
    {"http://1.2.3.08/", nullptr, K::invalid_ipv4},
    {"http://foo.09/", nullptr, K::invalid_ipv4},
    {"http://foo.0x4/", nullptr, K::invalid_ipv4},
    {"http://a.b.c.0x/", nullptr, K::invalid_ipv4},
    {"http://1..2/", nullptr, K::invalid_ipv4},
    {"http://999999999999999999999/", nullptr, K::invalid_ipv4},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, K::invalid_ipv6},
    {"http://[1:2:3:4:5:6:7]/", nullptr, K::invalid_ipv6},
    {"http://[1::2::3]/", nullptr, K::invalid_ipv6},
    {"http://[:1]/", nullptr, K::invalid_ipv6},
    {"http://[1:]/", nullptr, K::invalid_ipv6},
    {"http://[12345::]/", nullptr, K::invalid_ipv6},
    {"http://[::1.2.3]/", nullptr, K::invalid_ipv6},
    {"http://[::1.2.3.4.5]/", nullptr, K::invalid_ipv6},
    {"http://[::1.2.3.256]/", nullptr, K::invalid_ipv6},
    {"http://[::01.2.3.4]/", nullptr, K::invalid_ipv6},
    {"http://[::.1.2.3]/", nullptr, K::invalid_ipv6},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, K::invalid_ipv6},
    {"http://[ffff::1", nullptr, K::invalid_ipv6},
    {"http://[::1]x/", nullptr, K::invalid_ipv6},
    {"http://[g::]/", nullptr, K::invalid_ipv6},
    {"http://[]/", nullptr, K::invalid_ipv6},
    {"http://[/", nullptr, K::invalid_ipv6},
    {"sc://[::1/", nullptr, K::invalid_ipv6},
    {"file://[1::2::3]/", nullptr, K::invalid_ipv6},
};

// Runs the same way as the test over kSuccesses, with the expected text built from the kind.
TEST(UrlParse, InvalidInputsFailWithTheirKind) {
  for (const auto& c : kFailures) {
    // Lives for one pass of the loop, so a base never carries over into the next row.
    std::optional<Url> base;
    if (c.base) {
      auto b = parse(c.base);
      // A base that fails would otherwise look like the failure under test, so it stops the test
      // with its own message.
      ASSERT_TRUE(b) << "base " << c.base;
      base = *b;
    }
    auto r = parse(c.input, base ? &*base : nullptr);
    // An input that wrongly parses shows as "href ..." here, so the message tells what it was
    // taken for.
    EXPECT_EQ(show(r), "error " + std::string(describe(c.kind))) << "input [" << c.input << "]";
  }
}

// The web switches off UTS #46's DNS length checks, so names that no DNS
// server would take still parse, in the fast path and through IDNA alike.
TEST(UrlParse, OverLongLabelsAndNamesAreNotRefused) {
  // One character more than the 63 that DNS allows in a label. It is plain ASCII, so it has no
  // need of the conversion to xn--.
  const std::string label64(64, 'a');
  // The leading non-ASCII letter forces the conversion. The encoded label lists the ASCII letters
  // first, then a hyphen and the suffix that places the other letter, which is why the expected
  // host has all 70 letters before "-tgh".
  const std::string unicode_label = "\xC3\xBC" + std::string(70, 'a');
  std::string long_name;
  // Each label becomes "xn--", 62 letters, a hyphen and a suffix of at least one character, so 68
  // or more. With its dot that is at least 69, and five of them make at least 345 characters.
  for (int i = 0; i < 5; ++i) long_name += "\xC3\xBC" + std::string(62, 'a') + ".";
  // Holds std::string and not char pointers because the inputs are put together at run time and
  // the rows have to own them.
  struct Case {
    std::string input;
    std::string href;
  } cases[] = {
      {"http://" + label64 + ".com/", "http://" + label64 + ".com/"},
      {"http://" + unicode_label + ".com/", "http://xn--" + std::string(70, 'a') + "-tgh.com/"},
      {"http://" + label64 + ".\xC3\xBC/", "http://" + label64 + ".xn--tda/"},
  };
  // The third row mixes a long ASCII label with a short converted one, so the length must be
  // ignored for the whole name and not just for the label that is converted.
  for (const auto& c : cases) EXPECT_EQ(show(parse(c.input)), "href " + c.href) << c.input;
  auto r = parse("http://" + long_name + "/");
  ASSERT_TRUE(r) << show(r);
  // 253 is the longest name DNS can carry in text form. Only the length is checked, because the
  // exact spelling of such labels is covered by the rows above.
  EXPECT_GT(r->host().size(), 253u);
}

// One row for the accessors: an input and what each of them must return for it. The strings are
// views of literals, so the table can stay constant for the whole run.
struct Parts {
  const char* input;
  const char* scheme;
  const char* username;
  const char* password;
  // Empty both for a URL without a host and for one whose host is empty;
  // EmptyHostIsDistinguishedFromNoHost covers that difference.
  const char* host;
  std::optional<std::uint16_t> port;
  // For an opaque path this is everything after the scheme up to the query or fragment, with no
  // leading slash: "mailto:a@b?s#f" gives "a@b".
  const char* pathname;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  bool special;
  bool opaque;
  // The text "null" stands for an origin that matches nothing else, as for file, mailto and
  // schemes the parser does not know as special.
  const char* origin;
};

const Parts kParts[] = {
    {"https://app.velko.io/app/workspace-admin?standalone=1", "https", "", "", "app.velko.io", std::nullopt,
     "/app/workspace-admin", "standalone=1", std::nullopt, true, false, "https://app.velko.io"},
    {"https://u:p@a.b:8443/x/y?#", "https", "u", "p", "a.b", 8443, "/x/y", "", "", true, false,
     "https://a.b:8443"},
    {"http://[::1]:80/", "http", "", "", "[::1]", std::nullopt, "/", std::nullopt, std::nullopt, true, false,
     "http://[::1]"},
    {"ws://h:81", "ws", "", "", "h", 81, "/", std::nullopt, std::nullopt, true, false, "ws://h:81"},
    {"wss://h", "wss", "", "", "h", std::nullopt, "/", std::nullopt, std::nullopt, true, false, "wss://h"},
    {"ftp://h/f", "ftp", "", "", "h", std::nullopt, "/f", std::nullopt, std::nullopt, true, false, "ftp://h"},
    {"file:///etc/passwd", "file", "", "", "", std::nullopt, "/etc/passwd", std::nullopt, std::nullopt, true,
     false, "null"},
    {"mailto:a@b?s#f", "mailto", "", "", "", std::nullopt, "a@b", "s", "f", false, true, "null"},
    {"sc://h:9/p?q#f", "sc", "", "", "h", 9, "/p", "q", "f", false, false, "null"},
    {"httpx://host/", "httpx", "", "", "host", std::nullopt, "/", std::nullopt, std::nullopt, false, false,
     "null"},
    {"blob:https://a.b:8/uuid", "blob", "", "", "", std::nullopt, "https://a.b:8/uuid", std::nullopt,
     std::nullopt, false, true, "https://a.b:8"},
    {"blob:file:///x", "blob", "", "", "", std::nullopt, "file:///x", std::nullopt, std::nullopt, false, true,
     "null"},
    {"blob:not a url", "blob", "", "", "", std::nullopt, "not a url", std::nullopt, std::nullopt, false, true,
     "null"},
    {"data:,x", "data", "", "", "", std::nullopt, ",x", std::nullopt, std::nullopt, false, true, "null"},
    {"velko://localhost/index.html", "velko", "", "", "localhost", std::nullopt, "/index.html", std::nullopt,
     std::nullopt, false, false, "null"},
};

// Reads every component of a URL from one parse, so a boundary that is off by one between two of
// them shows up in both.
TEST(UrlAccessors, ComponentsAndOriginMatchTheSerialisation) {
  for (const auto& c : kParts) {
    // Adds the input to every failure message of this pass, since the checks below do not print it
    // themselves.
    SCOPED_TRACE(c.input);
    auto r = parse(c.input);
    ASSERT_TRUE(r) << show(r);
    EXPECT_EQ(r->scheme(), c.scheme);
    EXPECT_EQ(r->username(), c.username);
    EXPECT_EQ(r->password(), c.password);
    EXPECT_EQ(r->host(), c.host);
    // Compares optionals, so a port that is absent and a port of 0 are not equal.
    EXPECT_EQ(r->port(), c.port);
    EXPECT_EQ(r->pathname(), c.pathname);
    // An absent query and an empty one are unequal here, which a comparison of plain strings would
    // miss.
    EXPECT_EQ(r->query(), c.query);
    EXPECT_EQ(r->fragment(), c.fragment);
    EXPECT_EQ(r->is_special(), c.special);
    EXPECT_EQ(r->has_opaque_path(), c.opaque);
    // The origin is checked last and on its own terms: it leaves out credentials, so "u:p@" from
    // the second row must not appear in it.
    EXPECT_EQ(r->origin(), c.origin);
  }
}

TEST(UrlAccessors, EmptyHostIsDistinguishedFromNoHost) {
  struct Case {
    const char* input;
    bool has_host;
  } cases[] = {
      {"file:///x", true}, {"sc:///x", true}, {"sc:/x", false}, {"mailto:x", false}, {"sc://", true}};
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r) << c.input;
    EXPECT_EQ(r->has_host(), c.has_host) << c.input;
    // Holds for both groups, so code that needs to tell them apart has to ask has_host().
    EXPECT_EQ(r->host(), "") << c.input;
  }
}

// Pins the exact wording. Other tests here spell out some of these texts after "error ", so
// rewording one means changing it there too.
TEST(UrlErrors, EveryKindHasItsUserFacingText) {
  struct Case {
    ParseErrorKind kind;
    const char* text;
  } cases[] = {
      {K::relative_without_base, "relative URL without a base"},
      {K::missing_scheme_non_relative, "relative URL with a base that has no hierarchical path"},
      {K::empty_host, "empty host"},
      {K::invalid_domain_character, "invalid domain character"},
      {K::invalid_international_domain_name, "invalid international domain name"},
      {K::invalid_port, "invalid port number"},
      {K::invalid_ipv4, "invalid IPv4 address"},
      {K::invalid_ipv6, "invalid IPv6 address"},
      {K::invalid_credentials, "invalid credentials"},
      {K::host_missing, "credentials without a host"},
      {K::invalid_host_character, "invalid host character"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.kind), c.text);
}

// The sizes are derived from n, which is 1,048,576. Apart from the checks on the results, the test
// relies on the run itself: a stack overflow ends the program, and quadratic work would make it
// very slow.
TEST(UrlParse, HugeInputsFinishWithoutExhaustingTheStack) {
  // Inputs of a few megabytes in the shapes that would make a recursive or
  // backtracking parser fall over; each must simply parse or fail.
  const std::size_t n = 1 << 20;
  // Grows to 9 + 3 * 1,048,576 bytes. The path is already at its root, so each ".." has nothing to
  // remove, and the result is the bare root again.
  std::string dots = "http://a/";
  for (std::size_t i = 0; i < n; ++i) dots += "../";
  EXPECT_EQ(show(parse(dots)), "href http://a/");

  // The first slash starts the path and each further one adds an empty segment. Those are kept,
  // not merged, so the href is exactly as long as the input: 8 + 1,048,576 bytes.
  std::string slashes = "http://a" + std::string(n, '/');
  auto r = parse(slashes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->href().size(), slashes.size());

  // Only the last "@" ends the credentials. The ones before it belong to the user name and are
  // encoded as %40, so the host is still "h"; rescanning from the start at each "@" would be
  // quadratic.
  std::string ats = "http://" + std::string(n, '@') + "h/";
  r = parse(ats);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host(), "h");

  // Gives 524,288 labels of one letter and a trailing dot.
  std::string labels = "http://";
  for (std::size_t i = 0; i < n / 2; ++i) labels += "a.";
  EXPECT_TRUE(parse(labels + "/"));
  // One digit at the end makes the last label a number, so the whole host is treated as IPv4 and
  // refused for its other labels.
  EXPECT_EQ(show(parse(labels + "1/")), "error invalid IPv4 address");

  // An address has eight pieces at most and "::" may occur once, so this must be refused however
  // long the run of colons is.
  std::string ipv6 = "http://[" + std::string(n, ':') + "]/";
  EXPECT_EQ(show(parse(ipv6)), "error invalid IPv6 address");

  // Adds 262,144 soft hyphens of two bytes each. The mapping deletes them all, so the host shrinks
  // to "a.com".
  std::string soft_hyphens = "http://a";
  for (std::size_t i = 0; i < n / 4; ++i) soft_hyphens += "\xC2\xAD";
  EXPECT_EQ(show(parse(soft_hyphens + ".com/")), "href http://a.com/");

  std::string query = "http://a/?" + std::string(n, '\'');
  r = parse(query);
  ASSERT_TRUE(r);
  // Each apostrophe becomes %27 in the query of a special scheme, three bytes for one. Reading
  // through query() without a check is fine because the input has a "?".
  EXPECT_EQ(r->query()->size(), 3 * n);
}

// Builds inputs from pieces that steer the parser into its states, mixed with
// random bytes, and checks that nothing crashes and that every parsed URL's
// href parses again to itself.
TEST(UrlParse, RandomInputsNeverCrashAndHrefReparsesToItself) {
  // Fragments chosen to open or break a state: schemes with and without slashes, half an IPv6
  // address, drive letters, numbers just outside their range. "/.//" matters for URLs without a
  // host, whose path may start with two slashes and then needs the "/." in front to be read back
  // as a path.
  static const char* const kPieces[] = {
      "http:",
      "https://",
      "file:",
      "file:///",
      "sc:",
      "sc://",
      "mailto:",
      "ws:",
      "blob:",
      "//",
      "/",
      "\\",
      "..",
      ".",
      "%2e",
      "%2E%2e",
      "%",
      "%41",
      "%ff",
      "%00",
      "@",
      ":",
      "::",
      "[",
      "]",
      "[::1]",
      "[1:2::3.4.5.6]",
      "1.2.3.4",
      "0x7f",
      "08",
      "4294967296",
      ".",
      "?",
      "#",
      "xn--",
      "xn--bcher-kva",
      "\xC3\xBC",
      "\xC3\xA9",
      "\xF0\x9F\x92\xA9",
      "\xE3\x80\x82",
      "\xC2\xAD",
      " ",
      "\t",
      "\n",
      "localhost",
      "C:",
      "C|",
      "a",
      "host",
      "80",
      "443",
      "65536",
      "'",
      "\"",
      "<",
      "`",
      "{",
      "^",
      "|",
      "\x7f",
      "\x01",
      "./",
      "../",
      "/.//",
      "u:p@",
  };
  // One base for each way of resolving: a special scheme, a drive letter, a scheme that is not
  // special, an opaque path that accepts little more than a fragment, and a file URL with a host.
  const char* const kBases[] = {"http://a/b/c/d;p?q", "file:///C:/a/b", "sc://h/a/b", "mailto:x",
                                "file://host/a"};
  std::vector<Url> bases;
  // Dereferences without a check, so every entry of kBases has to parse. All five also serve as
  // bases in kSuccesses, where that is asserted.
  for (const char* b : kBases) bases.push_back(*parse(b));

  // Counts over all seeds together, out of 4 * 2500 = 10,000 inputs.
  std::size_t parsed = 0;
  for (std::uint32_t seed : {1u, 7u, 42u, 2024u}) {
    // The standard fixes the numbers this engine yields for a seed, so a failing input comes up
    // again on the next run. Adding, removing or reordering a draw below shifts every input after
    // it.
    std::mt19937 rng(seed);
    for (int i = 0; i < 2500; ++i) {
      std::string input;
      // Half the inputs start from a URL that parses, because pieces strung together at random
      // seldom get past the host.
      if (rng() % 2 == 0) {
        // A known-good URL with a few pieces spliced in at random places.
        input = kSuccesses[rng() % std::size(kSuccesses)].input;
        // Counts down to 0 inclusive, so a draw of 0, 1 or 2 gives one, two or three insertions
        // and the URL never goes in unchanged by design.
        for (int k = static_cast<int>(rng() % 3); k >= 0; --k) {
          // The + 1 lets a piece land after the last character too: for 8 characters the position
          // is 0 to 8. Drawing it in its own statement keeps the order of the draws fixed, which
          // the order of function arguments would not.
          std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
          input.insert(at, kPieces[rng() % std::size(kPieces)]);
        }
      } else {
        // Gives 0 to 11 pieces, so the empty input occurs as well.
        int pieces = static_cast<int>(rng() % 12);
        for (int k = 0; k < pieces; ++k) {
          if (rng() % 5 == 0) {
            // Any byte may come up, including NUL and bytes that do not form UTF-8. The string
            // carries its own length, so a NUL does not shorten the input.
            input.push_back(static_cast<char>(rng() % 256));
          } else {
            input += kPieces[rng() % std::size(kPieces)];
          }
        }
      }
      // About one input in three is resolved against a base. The pointer stays valid because bases
      // no longer grows after its setup loop.
      const Url* base = (rng() % 3 == 0) ? &bases[rng() % bases.size()] : nullptr;
      auto r = parse(input, base);
      // A refusal is a fine outcome for random input; only what does parse has to keep the
      // promises below.
      if (!r) continue;
      ++parsed;
      (void)r->origin();
      // Parsed without a base even if the input had one, because an href has to stand on its own.
      auto again = parse(r->href());
      // Ends the test, as the comparisons below would otherwise read a result that holds no URL.
      ASSERT_TRUE(again) << "input [" << input << "] href [" << r->href() << "] " << show(again);
      EXPECT_EQ(again->href(), r->href()) << "input [" << input << "]";
      EXPECT_EQ(again->host(), r->host()) << "input [" << input << "]";
      // A default port is left out of the href, so it comes back as absent. This holds only if the
      // first parse already reported it as absent.
      EXPECT_EQ(again->port(), r->port()) << "input [" << input << "]";
      EXPECT_EQ(again->pathname(), r->pathname()) << "input [" << input << "]";
      EXPECT_EQ(again->origin(), r->origin()) << "input [" << input << "]";
      // Compares the scheme and the colon after it, so for "http" the first five characters of the
      // href must be "http:".
      EXPECT_EQ(r->href().compare(0, r->scheme().size() + 1, std::string(r->scheme()) + ":"), 0);
    }
  }
  // The generator must reach the successful paths often enough to mean something.
  EXPECT_GT(parsed, 3000u);
}

}  // namespace
}  // namespace velko::url
