#include "bridge/command_table.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include "runtime/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velko {
namespace {

// The JSON reader. Bodies are read with simdjson's DOM parser: on a
// velko_update_chunk piece (1.33 MiB of base64) it is about fifty times faster
// than nlohmann::json and within a few percent of simdjson's on-demand parser
// (bench/json_reader_bench.cc), and unlike on-demand it validates the whole
// document before any argument is taken. simdjson refuses integers beyond the
// 64-bit range outright; such a body is read again with nlohmann::json, which
// keeps them as floating-point numbers, so the page still gets a typed message.

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectFloat = "a 32-bit floating-point number";
constexpr std::string_view kExpectUnsigned = "an unsigned 64-bit integer";

// A JSON value as argument extraction sees it; strings point into the parsed document.
struct Found {
  enum class Kind { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double floating = 0;
  std::string_view string;
};

std::string floating_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A whole number still reads as floating point, as the page wrote it.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The found-value half of an invalid-type or invalid-value detail.
std::string describe(const Found& found) {
  switch (found.kind) {
    case Found::Kind::null:
      return "null";
    case Found::Kind::boolean:
      return found.boolean ? "boolean `true`" : "boolean `false`";
    case Found::Kind::signed_integer:
      return "integer `" + std::to_string(found.signed_value) + "`";
    case Found::Kind::unsigned_integer:
      return "integer `" + std::to_string(found.unsigned_value) + "`";
    case Found::Kind::floating:
      return "floating point `" + floating_text(found.floating) + "`";
    case Found::Kind::string:
      return "string " + to_json_text(Json(std::string(found.string)));
    case Found::Kind::array:
      return "a sequence";
    case Found::Kind::object:
      return "a map";
  }
  return "null";
}

std::string invalid_type(const Found& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Found from_simdjson(simdjson::dom::element element) {
  Found found;
  using T = simdjson::dom::element_type;
  switch (element.type()) {
    case T::NULL_VALUE:
      found.kind = Found::Kind::null;
      break;
    case T::BOOL:
      found.kind = Found::Kind::boolean;
      found.boolean = element.get_bool().value_unsafe();
      break;
    case T::INT64:
      found.kind = Found::Kind::signed_integer;
      found.signed_value = element.get_int64().value_unsafe();
      break;
    case T::UINT64:
      found.kind = Found::Kind::unsigned_integer;
      found.unsigned_value = element.get_uint64().value_unsafe();
      break;
    case T::DOUBLE:
      found.kind = Found::Kind::floating;
      found.floating = element.get_double().value_unsafe();
      break;
    case T::STRING:
      found.kind = Found::Kind::string;
      found.string = element.get_string().value_unsafe();
      break;
    case T::ARRAY:
      found.kind = Found::Kind::array;
      break;
    case T::OBJECT:
      found.kind = Found::Kind::object;
      break;
  }
  return found;
}

Found from_nlohmann(const Json& value) {
  Found found;
  switch (value.type()) {
    case Json::value_t::boolean:
      found.kind = Found::Kind::boolean;
      found.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      found.kind = Found::Kind::signed_integer;
      found.signed_value = value.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      found.kind = Found::Kind::unsigned_integer;
      found.unsigned_value = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      found.kind = Found::Kind::floating;
      found.floating = value.get<double>();
      break;
    case Json::value_t::string:
      found.kind = Found::Kind::string;
      found.string = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      found.kind = Found::Kind::array;
      break;
    case Json::value_t::object:
      found.kind = Found::Kind::object;
      break;
    default:
      found.kind = Found::Kind::null;
      break;
  }
  return found;
}

// Reusable parser buffers; a parse that finds them busy (another thread, or
// a call made from inside a running body) uses a parser of its own instead.
struct ReaderState {
  std::atomic<bool> busy{false};
  simdjson::dom::parser parser;
};

// Holds ReaderState::busy while a document parsed into the shared buffers is in use.
class BufferClaim {
 public:
  BufferClaim() = default;
  explicit BufferClaim(std::atomic<bool>& busy) : busy_(busy.exchange(true) ? nullptr : &busy) {}
  BufferClaim(BufferClaim&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
  BufferClaim& operator=(BufferClaim&& other) noexcept {
    release();
    busy_ = std::exchange(other.busy_, nullptr);
    return *this;
  }
  ~BufferClaim() { release(); }
  bool owned() const { return busy_ != nullptr; }

 private:
  void release() {
    if (busy_) busy_->store(false);
    busy_ = nullptr;
  }
  std::atomic<bool>* busy_ = nullptr;
};

// The page arguments of one call, parsed on the first lookup and kept until
// the body has run, because string arguments point into the parsed document.
class Arguments {
 public:
  Arguments(std::string_view command, CallBody& body, ReaderState& state)
      : command_(command), body_(body), state_(state) {}

  Result<std::string_view, CommandError> required_string(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::move(found).error();
    if (!*found)
      return fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    if ((*found)->kind != Found::Kind::string) return fail(key, invalid_type(**found, kExpectString));
    return (*found)->string;
  }

  Result<std::optional<std::string>, CommandError> optional_string(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::move(found).error();
    if (!*found || (*found)->kind == Found::Kind::null) return std::optional<std::string>();
    if ((*found)->kind != Found::Kind::string) return fail(key, invalid_type(**found, kExpectString));
    return std::optional<std::string>(std::string((*found)->string));
  }

  Result<float, CommandError> rate(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::move(found).error();
    if (!*found || (*found)->kind == Found::Kind::null) return 1.0f;
    const Found& value = **found;
    switch (value.kind) {
      case Found::Kind::signed_integer:
        return static_cast<float>(value.signed_value);
      case Found::Kind::unsigned_integer:
        return static_cast<float>(value.unsigned_value);
      case Found::Kind::floating:
        return static_cast<float>(value.floating);
      default:
        return fail(key, invalid_type(value, kExpectFloat));
    }
  }

  Result<std::optional<std::uint64_t>, CommandError> optional_unsigned(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::move(found).error();
    if (!*found || (*found)->kind == Found::Kind::null) return std::optional<std::uint64_t>();
    const Found& value = **found;
    switch (value.kind) {
      case Found::Kind::unsigned_integer:
        return std::optional<std::uint64_t>(value.unsigned_value);
      case Found::Kind::signed_integer:
        if (value.signed_value >= 0) {
          return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.signed_value));
        }
        return fail(key, "invalid value: " + describe(value) + ", expected " + std::string(kExpectUnsigned));
      default:
        return fail(key, invalid_type(value, kExpectUnsigned));
    }
  }

 private:
  CommandError fail(std::string_view key, std::string_view detail) const {
    return CommandError{invalid_args_message(key, command_, detail)};
  }

  // The value under the key, nullopt when the body has no such key.
  Result<std::optional<Found>, CommandError> lookup(std::string_view key) {
    if (std::holds_alternative<RawBytes>(body_)) {
      return fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
    }
    if (!parsed_) {
      if (auto failure = parse()) return fail(key, *failure);
      parsed_ = true;
    }
    if (fallback_) {
      if (!fallback_->is_object()) return std::optional<Found>();
      auto it = fallback_->find(key);
      if (it == fallback_->end()) return std::optional<Found>();
      return std::optional<Found>(from_nlohmann(*it));
    }
    if (!root_.is_object()) return std::optional<Found>();
    simdjson::dom::element element;
    if (root_.get_object().value_unsafe().at_key(key).get(element)) return std::optional<Found>();
    return std::optional<Found>(from_simdjson(element));
  }

  // Parses the JSON body; the text of a failure, or nullopt.
  std::optional<std::string> parse() {
    std::string& text = std::get<JsonBody>(body_).text;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      // The transport sends no text when the page passed no arguments.
      fallback_.emplace(nullptr);
      return std::nullopt;
    }
    // The body is ours for the call, so its buffer is grown to the padding
    // the parser reads past the end instead of copying it into a new one.
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    simdjson::padded_string_view view(text.data(), text.size(), text.capacity());

    BufferClaim claim(state_.busy);
    simdjson::dom::parser* parser = &state_.parser;
    if (!claim.owned()) parser = &own_parser_.emplace();
    auto error = parser->parse(view).get(root_);
    if (!error) {
      claim_ = std::move(claim);
      return std::nullopt;
    }

    // Only a number simdjson cannot hold is a reason to read the body again;
    // every other refusal stands, so both readers refuse the same bodies.
    if (error != simdjson::NUMBER_ERROR) return malformed(error);
    auto value = read_fallback(text, parser->max_depth());
    if (!value) return malformed(error);
    fallback_.emplace(std::move(*value));
    return std::nullopt;
  }

  static std::string malformed(simdjson::error_code error) {
    return std::string("malformed JSON body: ") + simdjson::error_message(error);
  }

  // nlohmann::json held to simdjson's reading, so that the reader a body
  // happens to get never changes its answer: the first of duplicated keys
  // wins, no container nests deeper than `max_depth` allows, and the text is
  // one document and nothing else. nlohmann reads a NUL byte as the end of
  // its input and skips a byte-order mark; simdjson refuses both.
  static std::optional<Json> read_fallback(std::string_view text, std::size_t max_depth) {
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    bool too_deep = false;
    // keys[d] holds the keys seen so far in the open object that has d
    // containers around it. The reader reports no end for an object it
    // drops, so each object clears its level when it starts instead.
    std::vector<std::vector<std::string>> keys;
    auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
      const auto level = static_cast<std::size_t>(depth);
      // A value at `depth` sits inside that many open containers, none of
      // them empty; simdjson refuses as many as its maximum depth.
      if (level >= max_depth) too_deep = true;
      if (event == Json::parse_event_t::object_start) {
        keys.resize(level + 1);
        keys[level].clear();
      } else if (event == Json::parse_event_t::key && level >= 1 && level <= keys.size()) {
        auto& seen = keys[level - 1];
        const auto& key = parsed.get_ref<const std::string&>();
        for (const auto& earlier : seen) {
          if (earlier == key) return false;  // a later duplicate and its value are dropped
        }
        seen.push_back(key);
      }
      return true;
    };
    auto value = Json::parse(text.begin(), text.end(), keep, /*allow_exceptions=*/false);
    if (value.is_discarded() || too_deep) return std::nullopt;
    return value;
  }

  std::string_view command_;
  CallBody& body_;
  ReaderState& state_;
  bool parsed_ = false;
  // Held until the body has run: the document's strings live in the parser.
  BufferClaim claim_;
  std::optional<simdjson::dom::parser> own_parser_;
  simdjson::dom::element root_;
  std::optional<Json> fallback_;
};

// True when every byte is printable ASCII other than '"' and '\\'. A piece is
// 1.33 MiB, so the bytes are checked sixteen at a time where the processor
// allows, with no early exit; only the tail goes byte by byte.
bool all_plain(std::string_view data) {
  std::size_t i = 0;
  unsigned bad = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1f);
  const __m128i high = _mm_set1_epi8(0x7f);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= data.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
    // Signed compares: bytes from 0x80 up are negative, so they fail "above 0x1f".
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    any = _mm_or_si128(any, _mm_or_si128(_mm_andnot_si128(ok, _mm_set1_epi8(-1)), special));
  }
  bad |= static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
  for (; i < data.size(); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    bad |= static_cast<unsigned>(b < 0x20) | static_cast<unsigned>(b > 0x7e) |
           static_cast<unsigned>(b == '"') | static_cast<unsigned>(b == '\\');
  }
  return bad == 0;
}

// The data string of a chunk body that is exactly {"data":"<S>"} with every
// byte of S printable ASCII other than a quote or a backslash: such a text is
// a one-key object whose string has no escapes, so S is byte for byte what the
// reader would hand over, and the piece skips the parse (and the parser's
// buffers, several times the piece). Base64 always has this form. Any other
// text, even one the reader accepts, is left to the reader.
std::optional<std::string_view> plain_chunk_data(const CallBody& body) {
  constexpr std::string_view kOpen = "{\"data\":\"";
  constexpr std::string_view kClose = "\"}";
  const auto* json = std::get_if<JsonBody>(&body);
  if (!json) return std::nullopt;
  std::string_view text = json->text;
  if (text.size() < kOpen.size() + kClose.size() || text.substr(0, kOpen.size()) != kOpen ||
      text.substr(text.size() - kClose.size()) != kClose) {
    return std::nullopt;
  }
  std::string_view data = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  if (!all_plain(data)) return std::nullopt;
  return data;
}

CommandError state_missing() { return CommandError{"state not managed: UpdateDownload"}; }

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<ShellCommands> bodies)
      : bodies_(std::move(bodies)), state_(std::make_shared<ReaderState>()) {}

  std::optional<CommandAnswer> operator()(CommandCall& call, ShellContext& ctx) const {
    const std::string& name = call.name;
    // The length picks the candidates; only a whole, byte-exact name matches.
    switch (name.size()) {
      case 8:
        if (name == "tts_stop") return bodies_->tts_stop();
        break;
      case 9:
        if (name == "tts_speak") return tts_speak(call);
        break;
      case 13:
        if (name == "tts_available") return bodies_->tts_available();
        break;
      case 18:
        if (name == "velko_update_begin") return velko_update_begin(call, ctx);
        if (name == "velko_update_chunk") return velko_update_chunk(call, ctx);
        break;
      case 20:
        if (name == "velko_update_install") return velko_update_install(ctx);
        break;
      default:
        break;
    }
    return std::nullopt;
  }

 private:
  CommandAnswer tts_speak(CommandCall& call) const {
    Arguments args("tts_speak", call.body, *state_);
    auto text = args.required_string("text");
    if (!text) return CommandResult(std::move(text).error());
    auto lang = args.optional_string("lang");
    if (!lang) return CommandResult(std::move(lang).error());
    auto rate = args.rate("rate");
    if (!rate) return CommandResult(std::move(rate).error());
    return bodies_->tts_speak(SpeakArgs{std::string(*text), std::move(*lang), *rate});
  }

  CommandResult velko_update_begin(CommandCall& call, ShellContext& ctx) const {
    auto state = ctx.store.get<UpdateDownload>();
    if (!state) return state_missing();
    Arguments args("velko_update_begin", call.body, *state_);
    auto filename = args.required_string("filename");
    if (!filename) return std::move(filename).error();
    auto total = args.optional_unsigned("total");
    if (!total) return std::move(total).error();
    return bodies_->velko_update_begin(*state, std::string(*filename), *total);
  }

  CommandResult velko_update_chunk(CommandCall& call, ShellContext& ctx) const {
    auto state = ctx.store.get<UpdateDownload>();
    if (!state) return state_missing();
    if (auto data = plain_chunk_data(call.body)) return bodies_->velko_update_chunk(ctx.app, *state, *data);
    Arguments args("velko_update_chunk", call.body, *state_);
    auto data = args.required_string("data");
    if (!data) return std::move(data).error();
    return bodies_->velko_update_chunk(ctx.app, *state, *data);
  }

  CommandAnswer velko_update_install(ShellContext& ctx) const {
    auto state = ctx.store.get<UpdateDownload>();
    if (!state) return CommandResult(state_missing());
    return bodies_->velko_update_install(ctx.app, *state, ctx.origin);
  }

  std::shared_ptr<ShellCommands> bodies_;
  std::shared_ptr<ReaderState> state_;
};

}  // namespace

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view detail) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return message;
}

CommandDispatch make_command_dispatch(std::shared_ptr<ShellCommands> bodies) {
  return Dispatcher(std::move(bodies));
}

}  // namespace velko
