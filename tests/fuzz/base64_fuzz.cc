// libFuzzer target for the base64 decoder of update pieces: every fast path
// this processor can run (whole groups, SSSE3 blocks, AVX2 blocks) and the
// default choice must give exactly what the byte-at-a-time reference gives,
// the same bytes or the same refusal, within the reserved capacity. The
// input is decoded as it is and with a prefix that shifts it against the
// vector blocks, so a group boundary falls at every offset.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "update/base64.h"

namespace {

using namespace velko;
using fuzz::check;

void compare(std::string_view text) {
  const auto expected = base64::decode_reference(text);
  auto agrees = [&](const Result<base64::Bytes, base64::BadBase64>& got) {
    check(got.has_value() == expected.has_value(), "a fast path refuses exactly what the reference refuses");
    if (!got) return;
    check(got->capacity() == base64::reservation_for(text.size()),
          "the output is reserved once, as documented");
    check(got->size() <= got->capacity(), "the output stays inside its reservation");
    check(got->view() == *expected, "a fast path decodes the same bytes as the reference");
  };
  agrees(base64::decode(text));
  for (const auto path : {base64::FastPath::groups, base64::FastPath::ssse3, base64::FastPath::avx2}) {
    if (base64::supported(path)) agrees(base64::decode_using(text, path));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compare(text);
  // One to three value characters in front move every later byte to another
  // place in its group and block.
  for (std::string_view prefix : {"Q", "QU", "QUJ"}) compare(std::string(prefix) + std::string(text));
  return 0;
}
