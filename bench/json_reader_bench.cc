// Compares JSON readers on the two body shapes the command table reads: one
// velko_update_chunk piece (about 1.33 MiB of base64 in "data") and a small
// tts_speak object. nlohmann::json is the baseline; each reader must hand back
// the same string, and the figures are medians of repeated runs in this process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

namespace {

// The length is rounded up to whole groups of four: 1 MiB gives (1048576 + 2) / 3 * 4 = 1398104
// characters, with no '=' at the end. The fixed seed yields the same text in every run.
std::string base64_text(std::size_t decoded_bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((decoded_bytes + 2) / 3 * 4);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < (decoded_bytes + 2) / 3 * 4; ++i) {
    state = state * 1103515245u + 12345u;
    // The low bits of this generator repeat after a few steps, so the index comes from bit 16
    // upwards.
    out.push_back(alphabet[(state >> 16) & 63]);
  }
  return out;
}

// Needs at least one run, since an empty list has no element to return. With an even count it
// takes the upper of the two middle values: index 100 of 200. Adding each result to check keeps
// the work observable.
double median_micros(int runs, const std::function<std::size_t()>& body, std::size_t& check) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    check += body();
    auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Reader {
  const char* name;
  std::function<std::size_t(const std::string&, const char* key)> read;
};

}  // namespace

int main() {
  // The page sends 1 MiB of installer per piece, which is 1.33 MiB of base64.
  const std::string piece = base64_text(1u << 20);
  // The base64 alphabet has no quote or backslash, so the piece can be spliced in without
  // escaping.
  const std::string chunk_body = "{\"data\":\"" + piece + "\"}";
  const std::string speak_body =
      "{\"text\":\"Die Sitzung beginnt in f\\u00fcnf Minuten.\",\"lang\":\"de-DE\",\"rate\":1.2}";

  // Both parsers outlive the lambdas that capture them by reference, and keep their buffers from
  // one call to the next.
  simdjson::dom::parser dom_parser;
  simdjson::ondemand::parser od_parser;

  std::vector<Reader> readers = {
      {"nlohmann::json parse",
       [](const std::string& text, const char* key) -> std::size_t {
         auto value = nlohmann::json::parse(text, nullptr, false);
         return value[key].get_ref<const std::string&>().size();
       }},
      {"simdjson DOM (padded copy)",
       [&](const std::string& text, const char* key) -> std::size_t {
         // simdjson may read past the end of the text, so it needs the padded copy, whose cost
         // counts in the timing.
         simdjson::padded_string padded(text);
         simdjson::dom::element doc;
         if (dom_parser.parse(padded).get(doc)) std::abort();
         std::string_view value;
         if (doc[key].get(value)) std::abort();
         return value.size();
       }},
      {"simdjson on-demand (padded copy)",
       [&](const std::string& text, const char* key) -> std::size_t {
         simdjson::padded_string padded(text);
         simdjson::ondemand::document doc;
         if (od_parser.iterate(padded).get(doc)) std::abort();
         std::string_view value;
         if (doc.find_field(key).get_string().get(value)) std::abort();
         return value.size();
       }},
  };

  struct Shape {
    const char* label;
    const std::string& body;
    const char* key;
    int runs;
  } shapes[] = {
      {"velko_update_chunk body (1.33 MiB base64)", chunk_body, "data", 200},
      {"tts_speak body (small object)", speak_body, "text", 20000},
  };

  std::size_t check = 0;
  for (const Shape& shape : shapes) {
    std::printf("%s, %zu bytes, median of %d runs\n", shape.label, shape.body.size(), shape.runs);
    double baseline = 0;
    for (const Reader& reader : readers) {
      // These untimed calls also let the parsers grow their buffers before measuring starts.
      std::size_t expected = reader.read(shape.body, shape.key);
      if (expected != readers.front().read(shape.body, shape.key)) std::abort();
      double micros = median_micros(
          shape.runs, [&] { return reader.read(shape.body, shape.key); }, check);
      // Zero means not yet measured, so the first reader in the list sets the baseline for each
      // shape.
      if (baseline == 0) baseline = micros;
      std::printf("  %-34s %10.2f us   speed %6.2fx the baseline\n", reader.name, micros, baseline / micros);
    }
  }
  std::printf("(checksum %zu)\n", check);
  return 0;
}
