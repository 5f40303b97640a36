#pragma once
// The base64 reader for update pieces. Its rules are deliberately lax in the
// ways pages produce text (line breaks, missing padding, anything after the
// first "=") and strict about the alphabet, so a URL-safe or corrupted piece
// never reaches the installer file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace velko::base64 {

/// The text held a byte outside the standard alphabet and the skipped blanks before its first "=".
struct BadBase64 {
  bool operator==(const BadBase64&) const = default;
};

/// The message a page receives for a piece that is not base64.
inline constexpr std::string_view kBadBase64Message = "bad base64";

/// The fast decoder's ways of taking whole groups; the exact rules handle everything else in each.
enum class FastPath { groups, ssse3, avx2 };

class Decoder;

/// Decoded bytes in one buffer reserved up front and never zero-filled, so the
/// decoder touches the output memory only once.
class Bytes {
 public:
  /// An empty buffer that can hold `capacity` bytes.
  explicit Bytes(std::size_t capacity);
  Bytes(Bytes&&) noexcept = default;
  Bytes& operator=(Bytes&&) noexcept = default;
  /// Keeps the memory for the next decode on this thread (see base64.cc).
  ~Bytes();
  /// The decoded bytes.
  const std::uint8_t* data() const noexcept { return data_.get(); }
  /// The number of decoded bytes.
  std::size_t size() const noexcept { return size_; }
  /// The bytes reserved when decoding began.
  std::size_t capacity() const noexcept { return capacity_; }
  /// The decoded bytes as text, for comparisons and writes.
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  friend class Decoder;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t allocated_ = 0;
};

/// The reservation for a text of `length` bytes: three bytes per four characters, plus three.
constexpr std::size_t reservation_for(std::size_t length) noexcept { return length / 4 * 3 + 3; }

/// Whether this processor can run `path`.
bool supported(FastPath path);

/// Decodes `text` in one pass, whole 4-character groups at a time where it can.
Result<Bytes, BadBase64> decode(std::string_view text);

/// decode() with a chosen fast path, so tests and benchmarks can reach each one; it must be supported().
Result<Bytes, BadBase64> decode_using(std::string_view text, FastPath path);

/// Whether every byte of `text` is printable ASCII other than '"' and '\\': the bytes a JSON string
/// holds as themselves, with no escape.
bool plain_json_bytes(std::string_view text);

/// decode(text), but only for a text that plain_json_bytes() accepts, in the same single pass:
/// nullopt when the text holds any other byte (even after its first "=", or as a skipped tab, line
/// feed or carriage return) or is not base64. Such a text is the string of a JSON document exactly
/// as the document spells it, so the bytes are those the reader's string would decode to.
std::optional<Bytes> decode_plain(std::string_view text);

/// decode_plain() with a chosen fast path; it must be supported().
std::optional<Bytes> decode_plain_using(std::string_view text, FastPath path);

/// Decodes `text` one byte at a time, exactly as the rules read; the yardstick for decode().
Result<std::string, BadBase64> decode_reference(std::string_view text);

}  // namespace velko::base64
