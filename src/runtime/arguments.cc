#include "runtime/arguments.h"

#include <charconv>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace velko {
namespace {

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectFloat = "a 32-bit floating-point number";
constexpr std::string_view kExpectUnsigned = "an unsigned 64-bit integer";
constexpr std::string_view kExpectInteger = "a signed 64-bit integer";

// No container may nest deeper than this; a value at this depth or below fails the whole body.
constexpr std::size_t kMaxDepth = 1024;

std::string floating_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A whole number still reads as floating point, as the page wrote it.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The found-value half of an invalid-type or invalid-value detail.
std::string describe(const Json& found) {
  switch (found.type()) {
    case Json::value_t::boolean:
      return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + floating_text(found.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + to_json_text(found);
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "null";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

// The body as one JSON document, read strictly: the first of duplicated keys
// wins (a later duplicate and its value are dropped), nothing nests deeper
// than kMaxDepth, and the text is one document with nothing before or after
// it. nlohmann::json would read a NUL byte as the end of the input and skip a
// byte-order mark, so both are refused first. Nullopt for a refused text.
std::optional<Json> read_document(std::string_view text, std::string& why) {
  if (text.find('\0') != std::string_view::npos) {
    why = "a NUL byte in the text";
    return std::nullopt;
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    why = "a byte-order mark in front of the document";
    return std::nullopt;
  }
  bool too_deep = false;
  // keys[d] holds the keys seen so far in the open object that has d
  // containers around it. The reader reports no end for an object it drops,
  // so each object clears its level when it starts instead.
  std::vector<std::vector<std::string>> keys;
  auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
    const auto level = static_cast<std::size_t>(depth);
    // A value at `depth` sits inside that many open containers.
    if (level >= kMaxDepth) too_deep = true;
    if (event == Json::parse_event_t::object_start) {
      keys.resize(level + 1);
      keys[level].clear();
    } else if (event == Json::parse_event_t::key && level >= 1 && level <= keys.size()) {
      auto& seen = keys[level - 1];
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto& earlier : seen) {
        if (earlier == key) return false;
      }
      seen.push_back(key);
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), keep, /*allow_exceptions=*/false);
  if (too_deep) {
    why = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return std::nullopt;
  }
  if (value.is_discarded()) {
    why = "not one well-formed JSON document";
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view detail) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return message;
}

Arguments::Arguments(std::string_view command, const CallBody& body) : command_(command), body_(body) {}

Arguments::~Arguments() = default;

CommandError Arguments::fail(std::string_view key, std::string_view detail) const {
  return CommandError{invalid_args_message(key, command_, detail)};
}

Result<const Json*, CommandError> Arguments::lookup(std::string_view key) {
  const auto* json = std::get_if<JsonBody>(&body_);
  if (!json) {
    return fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  }
  if (!parsed_ && !malformed_) {
    std::string_view text = json->text;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      // The transport sends no text when the page passed no arguments.
      parsed_ = std::make_unique<Json>(nullptr);
    } else {
      std::string why;
      if (auto document = read_document(text, why)) {
        parsed_ = std::make_unique<Json>(std::move(*document));
      } else {
        malformed_ = "malformed JSON body: " + why;
      }
    }
  }
  if (malformed_) return fail(key, *malformed_);
  if (!parsed_->is_object()) return static_cast<const Json*>(nullptr);
  auto it = parsed_->find(key);
  if (it == parsed_->end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<std::string_view, CommandError> Arguments::required_string(std::string_view key) {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  if (!*found)
    return fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  if (!(*found)->is_string()) return fail(key, invalid_type(**found, kExpectString));
  return std::string_view((*found)->get_ref<const std::string&>());
}

Result<std::optional<std::string>, CommandError> Arguments::optional_string(std::string_view key) {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  if (!*found || (*found)->is_null()) return std::optional<std::string>();
  if (!(*found)->is_string()) return fail(key, invalid_type(**found, kExpectString));
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<float, CommandError> Arguments::optional_float(std::string_view key, float absent) {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  if (!*found || (*found)->is_null()) return absent;
  const Json& value = **found;
  switch (value.type()) {
    case Json::value_t::number_integer:
      return static_cast<float>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<float>(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return static_cast<float>(value.get<double>());
    default:
      return fail(key, invalid_type(value, kExpectFloat));
  }
}

Result<std::optional<std::uint64_t>, CommandError> Arguments::optional_unsigned(std::string_view key) {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  if (!*found || (*found)->is_null()) return std::optional<std::uint64_t>();
  const Json& value = **found;
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      if (value.get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
      }
      return fail(key, invalid_value(value, kExpectUnsigned));
    default:
      return fail(key, invalid_type(value, kExpectUnsigned));
  }
}

Result<std::int64_t, CommandError> Arguments::required_integer(std::string_view key) {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  if (!*found)
    return fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  const Json& value = **found;
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
      }
      return fail(key, invalid_value(value, kExpectInteger));
    default:
      return fail(key, invalid_type(value, kExpectInteger));
  }
}

Result<Json, CommandError> Arguments::any_value(std::string_view key) {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  if (!*found) return Json(nullptr);
  return **found;
}

}  // namespace velko
