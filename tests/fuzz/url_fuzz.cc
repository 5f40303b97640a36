// libFuzzer entry point for the URL parser: any byte string must parse or fail
// without a crash, and a parsed URL's href must parse again to itself, also
// when the input was resolved against a base.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace {

void check_reparse(const velko::url::Url& url) {
  auto again = velko::url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = velko::url::parse(input)) check_reparse(*url);
  static const auto bases = [] {
    const char* texts[] = {"http://a/b/c/d;p?q", "file:///C:/a/b", "sc://h/a/b", "mailto:x"};
    std::vector<velko::url::Url> out;
    for (const char* t : texts) out.push_back(*velko::url::parse(t));
    return out;
  }();
  for (const auto& base : bases) {
    if (auto url = velko::url::parse(input, &base)) check_reparse(*url);
  }
  return 0;
}
