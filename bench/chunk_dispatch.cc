// What the plain-piece shortcut of velko_update_chunk is worth, measured in
// one run: 1 MiB pieces through the real dispatch function, once as the page
// sends them ({"data":"<base64>"}, which the shortcut hands out of the call
// as it is) and once with one blank in front, which is the same JSON but
// keeps the shortcut out, so the argument reader parses it. Both are timed
// with a body that only takes the piece (the dispatch's own cost) and with
// the real body (decode, append to the file, progress event). Not a test.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "runtime/json.h"
#include "update/update_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using velko::AppHandle;
using velko::CommandAnswer;
using velko::CommandResult;
using velko::Json;
using velko::UpdateDownload;

constexpr std::size_t kPieceBytes = 1u << 20;  // decoded bytes per piece
constexpr int kPieces = 16;
constexpr int kRounds = 5;

class QuietApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json& payload) override { sink += velko::to_json_text(payload).size(); }
  void request_exit(int) override {}
  void request_exit_after(int, std::chrono::milliseconds) override {}
  std::size_t sink = 0;
};

// Stands in for every body; only the chunk one is timed. `real` runs the chunk
// entry's own body (the shipped one), otherwise the piece is only counted.
struct Bodies {
  bool real = false;
  std::size_t taken = 0;
  template <class C, class... Values>
  CommandAnswer operator()(const C& command, Values&&... values) {
    if constexpr (std::is_invocable_v<decltype(command.body), Values...>) {
      if (real && command.name == "velko_update_chunk")
        return CommandAnswer(command.body(std::forward<Values>(values)...));
    }
    if (command.name != "velko_update_chunk") return CommandResult(Json(nullptr));
    const std::size_t size = (std::size_t{0} + ... + piece_size(values));
    taken += size;
    return CommandResult(Json(size));
  }

 private:
  static std::size_t piece_size(std::string_view piece) { return piece.size(); }
  template <class Other>
  static std::size_t piece_size(const Other&) {
    return 0;
  }
};

std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velko-bench-chunk";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);

  std::mt19937_64 rng(20261230);
  std::vector<std::string> bodies;
  for (int i = 0; i < kPieces; ++i) {
    std::string bytes(kPieceBytes / 3 * 3, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    bodies.push_back("{\"data\":\"" + base64_of(bytes) + "\"}");
  }

  QuietApp app;
  velko::ManagedStore store;
  auto state = std::make_shared<UpdateDownload>();
  store.manage(state);
  velko::ShellContext context{app, store};
  auto fake = std::make_shared<Bodies>();
  velko::CommandDispatch dispatch = velko::make_stand_in_dispatch(fake);

  struct Measure {
    const char* name;
    bool real;
    bool blank;  // a blank in front keeps the shortcut out
    double best = 1e30;
  } measures[] = {
      {"dispatch only, shortcut", false, false},
      {"dispatch only, reader", false, true},
      {"whole command, shortcut", true, false},
      {"whole command, reader", true, true},
  };
  // The four take turns within each round; each keeps its best pass.
  for (int round = 0; round < kRounds; ++round) {
    for (auto& m : measures) {
      fake->real = m.real;
      velko::CommandCall begin{
          "velko_update_begin", velko::JsonBody{R"({"filename":"bench.deb"})"}, "main", "main", {}};
      (void)velko::settle_now(*dispatch(begin, context));
      if (m.real && !velko::velko_update_begin(*state, "bench.deb", std::nullopt)) return 1;
      // The calls are made before the clock starts: the transport hands the body over, it does not copy it.
      std::vector<velko::CommandCall> calls;
      for (const std::string& body : bodies) {
        calls.push_back(
            {"velko_update_chunk", velko::JsonBody{m.blank ? " " + body : body}, "main", "main", {}});
      }
      const auto start = Clock::now();
      for (velko::CommandCall& call : calls) {
        auto result = velko::settle_now(*dispatch(call, context));
        if (!result || !result->has_value()) {
          std::fprintf(stderr, "%s: the chunk failed\n", m.name);
          return 1;
        }
      }
      m.best = std::min(m.best, std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  std::filesystem::remove_all(dir);

  const double text_mib = static_cast<double>(bodies[0].size() * bodies.size()) / (1 << 20);
  std::printf("%d pieces of %.2f MiB of JSON text, best of %d interleaved passes\n", kPieces,
              text_mib / kPieces, kRounds);
  for (const auto& m : measures) {
    std::printf("  %-26s %8.1f MiB/s  %7.3f ms per piece\n", m.name, text_mib / m.best,
                m.best * 1e3 / kPieces);
  }
  std::printf("ratios reader/shortcut: dispatch only %.1fx, whole command %.2fx\n",
              measures[1].best / measures[0].best, measures[3].best / measures[2].best);
  std::printf("(checksum %zu)\n", fake->taken + app.sink);
  return 0;
}
