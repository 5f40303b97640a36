// How fast the URL parser reads the addresses the window meets, measured
// against a baseline in the same run: copying each input into a fresh string,
// the allocation and byte walk that any parse pays at least once. The inputs
// are panel pages, identity-provider pages with queries, pages resolved
// against a base, IP and international hosts, file and opaque addresses.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace url = velko::url;

constexpr int kPasses = 15;
constexpr int kRepeats = 2000;

struct Input {
  std::string_view text;
  bool relative;  // resolved against the panel's address
};

constexpr Input kInputs[] = {
    {"https://app.velko.test/workspace-admin/", false},
    {"https://app.velko.test/workspace-admin/users?page=2&sort=name#top", false},
    {"https://id.example.test:8443/oauth2/"
     "authorize?client_id=panel&redirect_uri=https%3A%2F%2Fapp.velko.test%2Fcb"
     "&scope=openid%20profile&state=af0ifjsldkj",
     false},
    {"HTTPS://APP.Velko.TEST:443/./a/../b/%7Efoo/bar baz", false},
    {"http://user:pa ss@example.test:8080/p/a/t/h?query=string#frag", false},
    {"https://[2001:db8::1]:8443/index.html", false},
    {"http://192.168.0.1/router", false},
    {"http://0x7f.1/", false},
    {"https://b\xC3\xBC\x63her.example/stra\xC3\x9F"
     "e",
     false},
    {"https://xn--bcher-kva.example/", false},
    {"file:///home/user/Downloads/velko-update.deb", false},
    {"mailto:support@velko.test?subject=Hello%20there", false},
    {"velko://localhost/index.html", false},
    {"blob:https://app.velko.test/5f0c2a1e-7d1b-4c3a-9b8e-1a2b3c4d5e6f", false},
    {"about:blank", false},
    {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==", false},
    {"users/42/edit?tab=roles", true},
    {"../settings#security", true},
    {"//cdn.velko.test/assets/app.js", true},
    {"?q=search+term", true},
    {"#section-3", true},
    {"/workspace-admin/audit/2026/12/30", true},
    {"https://exa mple.test/", false},
    {"http://[::1", false},
};

template <class F>
double best_of(F&& f) {
  double best = 1e30;
  for (int pass = 0; pass < kPasses; ++pass) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto base = url::parse("https://app.velko.test/workspace-admin/users/list");
  if (!base) {
    std::fprintf(stderr, "the base address does not parse\n");
    return 1;
  }
  std::size_t sink = 0;
  const auto parse_all = [&] {
    for (int r = 0; r < kRepeats; ++r) {
      for (const Input& input : kInputs) {
        auto parsed = url::parse(input.text, input.relative ? &*base : nullptr);
        sink += parsed ? parsed->href().size() : 1;
      }
    }
  };
  const auto copy_all = [&] {
    for (int r = 0; r < kRepeats; ++r) {
      for (const Input& input : kInputs) {
        std::string copy(input.text);
        sink += static_cast<unsigned char>(copy.back());
      }
    }
  };
  // The two alternate pass by pass, so that a slower stretch of a shared
  // machine falls on both.
  double parse_best = 1e30;
  double copy_best = 1e30;
  for (int round = 0; round < 3; ++round) {
    parse_best = std::min(parse_best, best_of(parse_all));
    copy_best = std::min(copy_best, best_of(copy_all));
  }
  const double count = static_cast<double>(kRepeats) * static_cast<double>(std::size(kInputs));
  std::printf("%zu inputs x %d, best of %d passes\n", std::size(kInputs), kRepeats, 3 * kPasses);
  std::printf("  copy (baseline)  %8.1f ns/URL\n", copy_best / count * 1e9);
  std::printf("  parse            %8.1f ns/URL\n", parse_best / count * 1e9);
  std::printf("ratio parse/copy %.2f\n", parse_best / copy_best);
  return sink == 0 ? 2 : 0;
}
