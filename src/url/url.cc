/*
 * Turns URL text into a Url and writes it back out in one normal form. The text is first cleaned,
 * then Parser::run() walks it byte by byte as a state machine, filling in the parts of a Url and
 * taking missing ones from an optional base. A failure ends the parse at once with a
 * ParseErrorKind, which describe() turns into text. Once the parts are complete, serialise()
 * builds href_ from them, so a later change to a part would not show in href_ until it ran again.
 */
#include "url/url.h"

#include "runtime/utf8.h"
#include "url/host.h"
#include "url/percent.h"

namespace velko::url {

std::string_view describe(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::relative_without_base:
      return "relative URL without a base";
    case ParseErrorKind::missing_scheme_non_relative:
      return "relative URL with a base that has no hierarchical path";
    case ParseErrorKind::empty_host:
      return "empty host";
    case ParseErrorKind::invalid_domain_character:
      return "invalid domain character";
    case ParseErrorKind::invalid_international_domain_name:
      return "invalid international domain name";
    case ParseErrorKind::invalid_port:
      return "invalid port number";
    case ParseErrorKind::invalid_ipv4:
      return "invalid IPv4 address";
    case ParseErrorKind::invalid_ipv6:
      return "invalid IPv6 address";
    case ParseErrorKind::invalid_credentials:
      return "invalid credentials";
    case ParseErrorKind::host_missing:
      return "credentials without a host";
    case ParseErrorKind::invalid_host_character:
      return "invalid host character";
  }
  return "invalid URL";
}

namespace {

// Lies outside the 0 to 255 that at() returns for real bytes, so a zero byte in the input is not
// mistaken for its end.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

/// The schemes whose URLs have hierarchical paths and hosts parsed as domains.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Accepts '|' as well as ':'; the path state rewrites "C|" to "C:" when it stores the first
// segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must fill a whole segment: "C:/x" and a bare "C|" qualify, while "C:x" is an ordinary
// name.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Path segments arrive here already encoded, but neither '.' nor '%' is in the path set, so "%2E"
// still reads as typed.
bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

/// Removes leading and trailing C0 controls and spaces and every tab and newline,
/// then repairs ill-formed UTF-8, so that the state machine only sees well-formed text.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string bytes;
  bytes.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') bytes.push_back(input[i]);
  }
  // Repair comes after the removal, so a multi-byte character split by a newline is joined again
  // before its bytes are judged.
  return utf8::repaired(bytes);
}

}  // namespace

/// The basic URL parser's state machine over the preprocessed input.
class Parser {
 public:
  // Only a view and a pointer are kept, so both the text and the base must outlive the parser.
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  // Good for one call per Parser, since success moves url_ out and the fields are not reset.
  Result<Url, ParseError> run();

 private:
  // Each state handles the byte at pointer_ and may pick the next state. The loop then advances,
  // so a state that leaves its byte to the next one must call back() first.
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // The cast keeps byte 0xFF at 255; as a signed char it would equal kEof.
  int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof; }
  // The bounds test is needed because substr throws when its start lies past the end.
  std::string_view from_pointer() const {
    return pointer_ <= input_.size() ? input_.substr(pointer_) : std::string_view();
  }
  // Cancels the loop's increment. At position 0 it wraps to the largest size_t, and the increment
  // brings it back to 0.
  void back() { --pointer_; }
  void shorten_path();
  void copy_authority_from_base();

  std::string_view input_;
  const Url* base_;
  Url url_;
  std::size_t pointer_ = 0;
};

void Parser::shorten_path() {
  auto& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// Needs a non-null base_; the relative states that call it are entered only when there is one.
void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

Result<Url, ParseError> Parser::run() {
  State state = State::scheme_start;
  // Collects the scheme, authority, host or path segment being read. It must be empty when the
  // next piece starts, except where file_host hands a drive letter on to path.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  // Stays set across several '@' signs, so "a:b@c@h" gives the username "a" and the password
  // "b%40c".
  bool password_token_seen = false;
  std::uint32_t port_value = 0;
  bool port_digits = false;
  const auto fail = [](ParseErrorKind kind) { return Result<Url, ParseError>(ParseError{kind}); };

  // The pointer moves back by at most one step per character consumed, except
  // for the single restart after a failed scheme and the single rewind from the
  // authority to the host, so the loop runs in time linear in the input.
  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          back();
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          url_.special_ = special_scheme(url_.scheme_);
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (url_.special_) {
            state = State::special_authority_slashes;
          } else if (at(pointer_ + 1) == '/') {
            state = State::path_or_authority;
            ++pointer_;
          } else {
            // An opaque path, as in "mailto:a@b", is one string in path_[0]. The opaque_path state
            // indexes that element without a check, so it must exist before the switch.
            url_.opaque_path_ = true;
            url_.path_.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // The increment turns this into 0, so text such as "a/b", which began like a scheme, is
          // read again from its start as a relative reference.
          pointer_ = static_cast<std::size_t>(-1);
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr) return fail(ParseErrorKind::relative_without_base);
        // An opaque path has no segments to resolve against, so only a reference that starts with
        // '#' can use such a base.
        if (base_->opaque_path_ && c != '#') return fail(ParseErrorKind::missing_scheme_non_relative);
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.special_ = base_->special_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          back();
        } else {
          state = State::file;
          back();
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          // A matching scheme without "//" is resolved against the base: "http:g" with an http
          // base acts like "g".
          state = State::relative;
          back();
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          back();
        }
        break;

      case State::relative:
        url_.scheme_ = base_->scheme_;
        url_.special_ = base_->special_;
        if (c == '/' || (url_.special_ && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          // An empty reference stops here with the base's path and query but not its fragment.
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::path;
            back();
          }
        }
        break;

      case State::relative_slash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's authority but none of its path, so "/g" starts again
          // from the root.
          copy_authority_from_base();
          state = State::path;
          back();
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::special_authority_ignore_slashes;
          back();
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          back();
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives the username "a%40b". The '%' is not encoded again.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates the two parts; a later one is encoded, so "u:p:q@h"
            // gives the password "p%3Aq".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url_.password_ : url_.username_;
            append_encoded(target, ch, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(ParseErrorKind::host_missing);
          pointer_ -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(ParseErrorKind::empty_host);
          auto host = parse_host(buffer, !url_.special_);
          if (!host) return fail(host.error().kind);
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          // The terminator is left for path_start, which needs it to tell a path from a query or
          // fragment.
          back();
          if (url_.special_ && buffer.empty()) return fail(ParseErrorKind::empty_host);
          auto host = parse_host(buffer, !url_.special_);
          if (!host) return fail(host.error().kind);
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          // Only the value is kept, so leading zeros cost nothing and a long run
          // of digits is rejected as soon as it passes the maximum.
          port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
          // Checking after each digit also prevents overflow: the value is at most 65535 before a
          // step, so it never exceeds 655359.
          if (port_value > 65535) return fail(ParseErrorKind::invalid_port);
          port_digits = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          if (port_digits) {
            auto value = static_cast<std::uint16_t>(port_value);
            if (default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
          }
          state = State::path_start;
          back();
        } else {
          return fail(ParseErrorKind::invalid_port);
        }
        break;

      case State::file:
        url_.scheme_ = "file";
        url_.special_ = true;
        url_.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference with its own drive replaces the whole base path; otherwise only the last
            // segment goes.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            back();
          }
        } else {
          state = State::path;
          back();
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::path;
          back();
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url_.host_ = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error().kind);
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (url_.special_) {
          state = State::path;
          if (c != '/' && c != '\\') back();
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') back();
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (url_.special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url_.special_ && c == '\\');
          // In "/a/b/../c" the ".." removes "b" and leaves a, c. When no slash follows, as in
          // "/a/b/..", an empty segment is added so that the result, "/a/", keeps its trailing
          // slash.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url_.path_.emplace_back();
          } else {
            // The '|' is still there to be found because the path set does not encode it. Only the
            // first segment can be a drive.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.path_.push_back(std::move(buffer));
          }
          // Needed even after the move above, which leaves the string valid but with unspecified
          // content.
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded so that the
          // serialisation cannot end the path in a space that a reparse would strip.
          int next = at(pointer_ + 1);
          url_.path_[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url_.path_[0], static_cast<char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          // The dereference relies on each switch to this state having first set query_ to a
          // string; the fragment state relies on the same for fragment_.
          append_encoded(*url_.query_, static_cast<char>(c),
                         url_.special_ ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) append_encoded(*url_.fragment_, static_cast<char>(c), EncodeSet::fragment);
        break;
    }
    // The wrapped value set by a restart or by back() at position 0 also exceeds the size, so it
    // is excluded here. After back() at the end of input, the pointer is below the size and the
    // new state still gets to see kEof.
    if (pointer_ != static_cast<std::size_t>(-1) && pointer_ >= input_.size()) break;
  }
  url_.serialise();
  return std::move(url_);
}

void Url::serialise() {
  href_ = scheme_;
  href_.push_back(':');
  // Tests presence, not content: an empty host still writes "//", while "mailto:a@b" has no host
  // and gets none.
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_.push_back(':');
        href_ += password_;
      }
      href_.push_back('@');
    }
    href_ += *host_;
    if (port_) {
      href_.push_back(':');
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this marker the empty first segment would read back as an authority.
    href_ += "/.";
  }
  href_ += pathname();
  if (query_) {
    href_.push_back('?');
    href_ += *query_;
  }
  if (fragment_) {
    href_.push_back('#');
    href_ += *fragment_;
  }
}

// Leaves out the "/." marker that serialise() may add, so it can differ from the text in href_.
std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the document that made it in its path.
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (special_ && scheme_ != "file") {
    std::string out = scheme_ + "://" + host();
    // The port is appended after its colon rather than joined to it first: a
    // literal put before a temporary string makes GCC 12 report a false
    // -Wrestrict overlap in optimised builds.
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

// The cleaned text is a local that lives until run() returns, which is long enough because the Url
// stores its own strings.
Result<Url, ParseError> parse(std::string_view input, const Url* base) {
  std::string text = preprocess(input);
  return Parser(text, base).run();
}

}  // namespace velko::url
