#include "runtime/ipc.h"

#include <sys/random.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/unique_fd.h"

namespace velko::ipc {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Reads exactly `size` random bytes; getrandom(2) first, /dev/urandom when the
// kernel lacks the call. A short read from either is treated as a failure.
Status<KeyError> fill_random(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == size) return Ok{};
  const UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return KeyError{std::string("no random source: ") + std::strerror(errno)};
  got = 0;
  while (got < size) {
    ssize_t n = ::read(fd.get(), out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != size) return KeyError{"no random source: short read"};
  return Ok{};
}

}  // namespace

Result<std::string, AddressFault> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return AddressFault::bad_command;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return AddressFault::bad_command;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool keys_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<CallAddress, AddressFault> parse_call_address(std::string_view uri) {
  if (uri.substr(0, kCallPrefix.size()) != kCallPrefix) return AddressFault::not_a_call;
  std::string_view rest = uri.substr(kCallPrefix.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return AddressFault::has_query;
  if (rest.size() < 2 || rest[1] != '/') return AddressFault::bad_kind;
  CallAddress address;
  if (rest[0] == 'j') {
    address.kind = BodyKind::json;
  } else if (rest[0] == 'b') {
    address.kind = BodyKind::bytes;
  } else {
    return AddressFault::bad_kind;
  }
  rest.remove_prefix(2);
  // encodeURIComponent escapes every slash, so a raw one means a forged address.
  if (rest.empty() || rest.find('/') != std::string_view::npos) return AddressFault::bad_command;
  auto name = percent_decode(rest);
  if (!name) return name.error();
  if (name->empty()) return AddressFault::bad_command;
  address.command = std::move(*name);
  return address;
}

Status<AddressFault> strip_key(std::string& body, std::string_view key, BodyKind kind) {
  // An empty key never matches, even if the shell somehow had none.
  if (key.empty()) return AddressFault::wrong_key;
  const std::string_view text(body);
  if (kind == BodyKind::bytes) {
    if (text.size() < key.size() || !keys_equal(text.substr(0, key.size()), key)) return AddressFault::wrong_key;
    body.erase(0, key.size());
    return Ok{};
  }
  // {"k":"<key>","a":<args>} or, for arguments without a JSON form, {"k":"<key>"}.
  // The fixed parts are public, so only the key is compared in constant time.
  if (text.size() < kJsonKeyOpen.size() + key.size() + 2 || text.substr(0, kJsonKeyOpen.size()) != kJsonKeyOpen ||
      !keys_equal(text.substr(kJsonKeyOpen.size(), key.size()), key)) {
    return AddressFault::wrong_key;
  }
  const std::string_view after = text.substr(kJsonKeyOpen.size() + key.size());
  if (after == "\"}") {
    body.assign("null");
    return Ok{};
  }
  if (after.size() < kJsonArgsOpen.size() + 2 || after.substr(0, kJsonArgsOpen.size()) != kJsonArgsOpen ||
      after.back() != '}') {
    return AddressFault::wrong_key;
  }
  // In place: the piece is moved down once inside its own buffer, never copied to a new one.
  body.pop_back();
  body.erase(0, kJsonKeyOpen.size() + key.size() + kJsonArgsOpen.size());
  return Ok{};
}

Result<std::string, KeyError> random_key() {
  unsigned char bytes[16];
  auto filled = fill_random(bytes, sizeof bytes);
  if (!filled) return filled.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

std::string render_page_script(std::string_view templ, std::string_view key, std::string_view delivery_name) {
  std::string text(templ);
  replace_all(text, kKeyPlaceholder, key);
  replace_all(text, kDeliveryPlaceholder, delivery_name);
  return text;
}

CallOrigin classify_origin(std::string_view origin_header) {
  return CallOrigin{origin_header == kAssetOrigin, std::string(origin_header)};
}

bool is_asset_uri(std::string_view uri) noexcept {
  if (uri.size() <= kAssetScheme.size() || uri[kAssetScheme.size()] != ':') return false;
  // Schemes compare without regard to ASCII case, as the engine treats them.
  for (std::size_t i = 0; i < kAssetScheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAssetScheme[i]) return false;
  }
  return true;
}

bool may_open_asset_from(std::string_view current_uri) noexcept {
  return current_uri.empty() || current_uri == "about:blank" || is_asset_uri(current_uri);
}

std::string delivery_function_body(std::string_view delivery_name) {
  // Only the name is spliced in, as a JSON string literal; every event datum
  // travels as an argument, so no page data ever becomes script text, and
  // the engine sees the same text for every event.
  std::string body = "window[";
  body += to_json_text(Json(std::string(delivery_name)));
  body += "](";
  body.append(kDeliveryEventArg).append(",").append(kDeliveryPayloadArg).append(",").append(kDeliveryHandlersArg);
  body += ");";
  return body;
}

std::string handler_list_text(const std::vector<std::int64_t>& handlers) {
  std::string text = "[";
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(handlers[i]);
  }
  text += "]";
  return text;
}

}  // namespace velko::ipc
