#include "update/base64.h"

#include <array>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELKO_BASE64_X86 1
#endif

namespace velko::base64 {
namespace {

// What one input byte means to the exact rules.
constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x80;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_meaning() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  // Only these four blanks are skipped; vertical tab and form feed are not.
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
  t['='] = kEnd;
  return t;
}
constexpr std::array<std::uint8_t, 256> kMeaning = make_meaning();

// One table per position in a 4-character group, each holding the value's
// bits already shifted into a 24-bit group. Every byte that is not a value
// (blanks and "=" included) sets bit 24, so one test after OR-ing the four
// lookups tells whether the group can take the fast path.
constexpr std::uint32_t kNotValue = 1u << 24;
constexpr std::array<std::uint32_t, 256> make_group_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t v = kMeaning[static_cast<std::size_t>(c)];
    t[static_cast<std::size_t>(c)] = v < 64 ? static_cast<std::uint32_t>(v) << shift : kNotValue;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kGroup0 = make_group_table(18);
constexpr std::array<std::uint32_t, 256> kGroup1 = make_group_table(12);
constexpr std::array<std::uint32_t, 256> kGroup2 = make_group_table(6);
constexpr std::array<std::uint32_t, 256> kGroup3 = make_group_table(0);

// Decodes whole groups while every character of a group is a value. Returns
// at the first group that holds anything else, leaving it to the exact rules.
// Needs four readable bytes per group; stores three per group.
inline void decode_groups(const std::uint8_t*& in, const std::uint8_t* end, std::uint8_t*& out) {
  const std::uint8_t* p = in;
  std::uint8_t* o = out;
  while (end - p >= 8) {
    const std::uint32_t a = kGroup0[p[0]] | kGroup1[p[1]] | kGroup2[p[2]] | kGroup3[p[3]];
    const std::uint32_t b = kGroup0[p[4]] | kGroup1[p[5]] | kGroup2[p[6]] | kGroup3[p[7]];
    if ((a | b) & kNotValue) break;
    o[0] = static_cast<std::uint8_t>(a >> 16);
    o[1] = static_cast<std::uint8_t>(a >> 8);
    o[2] = static_cast<std::uint8_t>(a);
    o[3] = static_cast<std::uint8_t>(b >> 16);
    o[4] = static_cast<std::uint8_t>(b >> 8);
    o[5] = static_cast<std::uint8_t>(b);
    p += 8;
    o += 6;
  }
  while (end - p >= 4) {
    const std::uint32_t a = kGroup0[p[0]] | kGroup1[p[1]] | kGroup2[p[2]] | kGroup3[p[3]];
    if (a & kNotValue) break;
    o[0] = static_cast<std::uint8_t>(a >> 16);
    o[1] = static_cast<std::uint8_t>(a >> 8);
    o[2] = static_cast<std::uint8_t>(a);
    p += 4;
    o += 3;
  }
  in = p;
  out = o;
}

#ifdef VELKO_BASE64_X86
// The vector paths classify 16 bytes per lane with two nibble lookups: a byte
// is a value exactly when the bits its low and high nibbles select share
// nothing. The value is the byte plus an offset looked up by its high nibble
// ("/" is moved to its own slot). Pairs and quads of 6-bit values are then
// merged by multiply-add into 24-bit groups and shuffled into byte order.
// Any lane that is not a value (blank, "=", foreign byte) stops the vector
// loop before that block, so the exact rules decide everything unusual.

__attribute__((target("ssse3"))) void decode_blocks_ssse3(const std::uint8_t*& in, const std::uint8_t* end,
                                                          std::uint8_t*& out) {
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                       0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10);
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i pair = _mm_set1_epi32(0x01400140);
  const __m128i quad = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const std::uint8_t* p = in;
  std::uint8_t* o = out;
  // Each block stores 16 bytes of which 12 count; 20 readable input bytes
  // guarantee that the reservation covers the 4 extra.
  while (end - p >= 20) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
    const __m128i lo = _mm_and_si128(text, nibble);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo), _mm_shuffle_epi8(lut_hi, hi));
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(bad, _mm_setzero_si128())) != 0) break;
    const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(text, slash), hi));
    const __m128i values = _mm_add_epi8(text, roll);
    const __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(values, pair), quad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(merged, order));
    p += 16;
    o += 12;
  }
  in = p;
  out = o;
}

__attribute__((target("avx2"))) void decode_blocks_avx2(const std::uint8_t*& in, const std::uint8_t* end,
                                                        std::uint8_t*& out) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                          0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                          0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                            19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pair = _mm256_set1_epi32(0x01400140);
  const __m256i quad = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                         5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const std::uint8_t* p = in;
  std::uint8_t* o = out;
  // Each block stores 32 bytes of which 24 count; 40 readable input bytes
  // guarantee that the reservation covers the 8 extra.
  while (end - p >= 40) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i lo = _mm256_and_si256(text, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi));
    if (!_mm256_testz_si256(bad, bad)) break;
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), hi));
    const __m256i values = _mm256_add_epi8(text, roll);
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pair), quad);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), pack);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
    p += 32;
    o += 24;
  }
  in = p;
  out = o;
}
#endif

using BlockDecoder = void (*)(const std::uint8_t*&, const std::uint8_t*, std::uint8_t*&);

BlockDecoder block_decoder(FastPath path) {
#ifdef VELKO_BASE64_X86
  if (path == FastPath::avx2) return decode_blocks_avx2;
  if (path == FastPath::ssse3) return decode_blocks_ssse3;
#endif
  (void)path;
  return nullptr;
}

FastPath best_path() {
  if (supported(FastPath::avx2)) return FastPath::avx2;
  if (supported(FastPath::ssse3)) return FastPath::ssse3;
  return FastPath::groups;
}

}  // namespace

bool supported(FastPath path) {
  switch (path) {
    case FastPath::groups:
      return true;
#ifdef VELKO_BASE64_X86
    case FastPath::ssse3:
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3");
    case FastPath::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

namespace {

// Update pieces arrive one after another at about the same size. Memory fresh
// from the system costs a page fault and a zeroed page for every 4 KiB of a
// megabyte-sized buffer, each time; so the buffer of the last decoded piece is
// kept, per thread, for the next one.
struct SpareBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t allocated = 0;
};
thread_local SpareBuffer spare;
constexpr std::size_t kMaxSpareBytes = std::size_t{16} * 1024 * 1024;

}  // namespace

Bytes::Bytes(std::size_t capacity) : capacity_(capacity) {
  // A spare much larger than needed is left alone rather than pinned to a small piece.
  if (spare.data && spare.allocated >= capacity && spare.allocated / 2 <= capacity) {
    data_ = std::move(spare.data);
    allocated_ = std::exchange(spare.allocated, 0);
  } else {
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    allocated_ = capacity;
  }
}

Bytes::~Bytes() {
  if (data_ && allocated_ <= kMaxSpareBytes && allocated_ >= spare.allocated) {
    spare.data = std::move(data_);
    spare.allocated = allocated_;
  }
}

namespace {

// Whether a byte breaks a plain JSON string: below 0x20, above 0x7e, '"' or '\\'.
// (0x20..0x7e is the one range below 0x5f after subtracting 0x20.)
unsigned char breaks_plain(std::uint8_t b) {
  return static_cast<unsigned char>(static_cast<std::uint8_t>(b - 0x20) >= 0x5f) |
         static_cast<unsigned char>(b == '"') | static_cast<unsigned char>(b == '\\');
}

}  // namespace

// The decoder's one loop, shared by the two entries. With kPlain it also
// refuses every byte a JSON string cannot hold as itself. Values of the
// alphabet and the space are all plain, so only the rare bytes the exact rules
// see need the extra test: the three control blanks, and whatever follows the
// first "=".
class Decoder {
 public:
  template <bool kPlain>
  static Result<Bytes, BadBase64> run(std::string_view text, FastPath path) {
    const BlockDecoder blocks = block_decoder(path);
    Bytes out(reservation_for(text.size()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const end = p + text.size();
    std::uint8_t* o = out.data_.get();
    std::uint32_t acc = 0;
    int pending = 0;
    while (p != end) {
      // With no bits pending the decoder stands at a group boundary, where whole
      // groups may be taken at once; elsewhere only the exact rules apply.
      if (pending == 0) {
        if (blocks != nullptr) blocks(p, end, o);
        decode_groups(p, end, o);
        if (p == end) break;
      }
      const std::uint8_t byte = *p++;
      const std::uint8_t meaning = kMeaning[byte];
      if (meaning < 64) {
        acc = ((acc << 6) | meaning) & 0xFFF;
        pending += 6;
        if (pending >= 8) {
          pending -= 8;
          *o++ = static_cast<std::uint8_t>(acc >> pending);
        }
      } else if (meaning == kSkip) {
        if (kPlain && byte != ' ') return BadBase64{};
      } else if (meaning == kEnd) {
        if (kPlain &&
            !plain_json_bytes({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)}))
          return BadBase64{};
        break;
      } else {
        return BadBase64{};
      }
    }
    out.size_ = static_cast<std::size_t>(o - out.data_.get());
    return out;
  }
};

bool plain_json_bytes(std::string_view text) {
  // Called on whole pieces of a few MiB, so the bytes go in blocks of 16 with
  // no early exit, a loop of fixed length that the compiler turns into vector
  // code at the usual optimisation level.
  constexpr std::size_t kBlock = 16;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  unsigned char bad = 0;
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) bad |= breaks_plain(p[i + k]);
  }
  for (; i < text.size(); ++i) bad |= breaks_plain(p[i]);
  return bad == 0;
}

Result<Bytes, BadBase64> decode(std::string_view text) {
  static const FastPath path = best_path();
  return decode_using(text, path);
}

Result<Bytes, BadBase64> decode_using(std::string_view text, FastPath path) {
  return Decoder::run<false>(text, path);
}

std::optional<Bytes> decode_plain(std::string_view text) {
  static const FastPath path = best_path();
  return decode_plain_using(text, path);
}

std::optional<Bytes> decode_plain_using(std::string_view text, FastPath path) {
  auto out = Decoder::run<true>(text, path);
  if (!out) return std::nullopt;
  return std::move(out).value();
}

Result<std::string, BadBase64> decode_reference(std::string_view text) {
  std::string out;
  out.reserve(reservation_for(text.size()));
  std::uint64_t acc = 0;
  int pending = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') break;
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else {
      return BadBase64{};
    }
    // Only the pending bits and the new value matter; masking keeps the
    // accumulator from overflowing on long texts.
    acc = ((acc << 6) | static_cast<std::uint64_t>(value)) & 0xFFFF;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((acc >> pending) & 0xFF));
    }
  }
  return out;
}

}  // namespace velko::base64
