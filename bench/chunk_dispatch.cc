// What the plain-piece shortcut of velko_update_chunk is worth, measured in
// one run: 1 MiB pieces through the real dispatch function, once as the page
// sends them ({"data":"<base64>"}, which the shortcut hands out of the call
// as it is) and once with one blank in front, which is the same JSON but
// keeps the shortcut out, so the argument reader parses it. Both are timed
// with a body that only takes the piece (the dispatch's own cost) and with
// the real body (decode, append to the file, progress event).
//
// Then the main thread's time per 4 MiB piece of a 200 MiB download, the
// real dispatch and body against the earlier way of the same work rebuilt
// here (a scan of the whole string for plain bytes, then the decode, then one
// write() of the whole piece), and the two halves of the change on their own,
// taking turns piece by piece. Per-piece p50, p95 and max, because the main
// loop's lag follows the slowest pieces. Not a test.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "runtime/json.h"
#include "runtime/unique_fd.h"
#include "update/base64.h"
#include "update/update_commands.h"
#include "update/update_progress.h"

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
  static std::size_t piece_size(const velko::UpdatePiece& piece) { return piece.text.size(); }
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

// The earlier plain-string test, as the command table ran it before the decode took it over.
unsigned char breaks_plain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(static_cast<unsigned char>(b - 0x20) >= 0x5f) |
         static_cast<unsigned char>(b == '"') | static_cast<unsigned char>(b == '\\');
}
bool all_plain(std::string_view data) {
  constexpr std::size_t kBlock = 16;
  unsigned char bad = 0;
  std::size_t i = 0;
  for (; i + kBlock <= data.size(); i += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) bad |= breaks_plain(data[i + k]);
  }
  for (; i < data.size(); ++i) bad |= breaks_plain(data[i]);
  return bad == 0;
}

// The string of a {"data":"..."} body, as both rebuilt ways find it.
std::string_view data_of(const std::string& body) {
  return std::string_view(body).substr(9, body.size() - 11);
}

// One rebuilt way of a piece: the system calls of the shell's append (open,
// the two fstat, the writes, close) and the progress event, with the scan and
// decode and the size of each write() chosen.
struct Rebuilt {
  bool one_pass;      // decode_plain rather than the scan, then decode
  std::size_t slice;  // the most one write() is handed
};

bool run_rebuilt(const Rebuilt& way, const std::string& body, const std::filesystem::path& file, int held,
                 std::uint64_t& received, QuietApp& app) {
  const std::string_view data = data_of(body);
  std::optional<velko::base64::Bytes> bytes;
  if (way.one_pass) {
    bytes = velko::base64::decode_plain(data);
  } else if (all_plain(data)) {
    auto decoded = velko::base64::decode(data);
    if (decoded) bytes = std::move(decoded).value();
  }
  if (!bytes) return false;
  velko::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  struct stat held_st {};
  if (::fstat(fd.get(), &st) != 0 || ::fstat(held, &held_st) != 0) return false;
  const std::uint8_t* at = bytes->data();
  std::size_t left = bytes->size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), at, std::min(left, way.slice));
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  fd = velko::UniqueFd();
  received += bytes->size();
  app.emit(velko::kUpdateProgressEvent, velko::update_progress(received, 0));
  return true;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// 200 MiB in 4 MiB pieces, each way on its own file, the ways taking turns
// piece by piece so that a busy moment of the machine or of the disk's
// writeback falls on all of them alike.
int large_pieces(const std::filesystem::path& dir, velko::CommandDispatch& dispatch,
                 velko::ShellContext& context, Bodies& fake, UpdateDownload& state, QuietApp& app) {
  constexpr std::size_t kLargePiece = std::size_t{4} << 20;
  constexpr int kLargePieces = 50;
  constexpr int kLargeRounds = 3;
  // Distinct bodies, as many as the download has pieces, so that each is as
  // far out of the caches as a body fresh from the transport.
  std::mt19937_64 rng(4242);
  std::vector<std::string> bodies;
  for (int i = 0; i < kLargePieces; ++i) {
    std::string bytes(kLargePiece, '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      const std::uint64_t r = rng();
      std::memcpy(bytes.data() + k, &r, std::min<std::size_t>(8, bytes.size() - k));
    }
    // 4 MiB is not a multiple of 3: the last two bytes go as a short group, "==" padded.
    std::string text = base64_of(bytes);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned tail = static_cast<unsigned char>(bytes[bytes.size() - 1]);
    text += kAlphabet[tail >> 2];
    text += kAlphabet[(tail & 3) << 4];
    text += "==";
    bodies.push_back("{\"data\":\"" + text + "\"}");
  }

  struct Way {
    const char* name;
    std::optional<Rebuilt> rebuilt;  // nullopt: the shipped dispatch and body
    std::vector<double> ms;
    std::uint64_t received = 0;
    std::filesystem::path file;
    velko::UniqueFd held;
  } ways[] = {
      {"earlier: scan, decode, one write", Rebuilt{false, std::size_t{1} << 30}, {}, 0, {}, {}},
      {"shipped dispatch and body", std::nullopt, {}, 0, {}, {}},
      {"one pass, one write", Rebuilt{true, std::size_t{1} << 30}, {}, 0, {}, {}},
      {"scan, decode, 256 KiB writes", Rebuilt{false, std::size_t{256} << 10}, {}, 0, {}, {}},
      {"one pass, 128 KiB writes", Rebuilt{true, std::size_t{128} << 10}, {}, 0, {}, {}},
      {"one pass, 256 KiB writes", Rebuilt{true, std::size_t{256} << 10}, {}, 0, {}, {}},
      {"one pass, 512 KiB writes", Rebuilt{true, std::size_t{512} << 10}, {}, 0, {}, {}},
      {"one pass, 1 MiB writes", Rebuilt{true, std::size_t{1} << 20}, {}, 0, {}, {}},
  };
  fake.real = true;
  for (int round = 0; round < kLargeRounds; ++round) {
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      Way& way = ways[w];
      way.received = 0;
      if (way.rebuilt) {
        way.file = dir / ("rebuilt-" + std::to_string(w) + ".deb");
        velko::UniqueFd(::open(way.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        way.held = velko::UniqueFd(::open(way.file.c_str(), O_RDONLY | O_CLOEXEC));
      } else if (!velko::velko_update_begin(state, "bench-large.deb", std::nullopt)) {
        return 1;
      }
    }
    for (const std::string& body : bodies) {
      for (Way& way : ways) {
        velko::CommandCall call{"velko_update_chunk", velko::JsonBody{body}, "main", "main", {}};
        const auto start = Clock::now();
        bool ok = false;
        if (way.rebuilt) {
          ok = run_rebuilt(*way.rebuilt, body, way.file, way.held.get(), way.received, app);
        } else {
          auto result = velko::settle_now(*dispatch(call, context));
          ok = result && result->has_value();
        }
        way.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) {
          std::fprintf(stderr, "%s: the piece failed\n", way.name);
          return 1;
        }
      }
    }
    for (Way& way : ways) {
      way.held = velko::UniqueFd();
      if (way.rebuilt) std::filesystem::remove(way.file);
    }
    std::filesystem::remove(dir / "velko-update" / "bench-large.deb");
  }
  std::printf(
      "\n%d MiB in %d pieces of 4 MiB (%.2f MiB of JSON each), %d rounds, ways taking turns per piece\n",
      kLargePieces * 4, kLargePieces, static_cast<double>(bodies[0].size()) / (1 << 20), kLargeRounds);
  std::printf("  %-34s %9s %9s %9s %9s\n", "main-thread time per piece, ms", "mean", "p50", "p95", "max");
  for (const Way& way : ways) {
    double sum = 0;
    for (double v : way.ms) sum += v;
    std::printf("  %-34s %9.3f %9.3f %9.3f %9.3f\n", way.name, sum / static_cast<double>(way.ms.size()),
                percentile(way.ms, 0.5), percentile(way.ms, 0.95), percentile(way.ms, 1.0));
  }
  const Way& before = ways[0];
  const Way& after = ways[1];
  std::printf("ratios earlier/shipped: p50 %.2fx, p95 %.2fx, max %.2fx\n",
              percentile(before.ms, 0.5) / percentile(after.ms, 0.5),
              percentile(before.ms, 0.95) / percentile(after.ms, 0.95),
              percentile(before.ms, 1.0) / percentile(after.ms, 1.0));
  return 0;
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
  const double text_mib = static_cast<double>(bodies[0].size() * bodies.size()) / (1 << 20);
  std::printf("%d pieces of %.2f MiB of JSON text, best of %d interleaved passes\n", kPieces,
              text_mib / kPieces, kRounds);
  for (const auto& m : measures) {
    std::printf("  %-26s %8.1f MiB/s  %7.3f ms per piece\n", m.name, text_mib / m.best,
                m.best * 1e3 / kPieces);
  }
  std::printf("ratios reader/shortcut: dispatch only %.1fx, whole command %.2fx\n",
              measures[1].best / measures[0].best, measures[3].best / measures[2].best);
  if (const int failed = large_pieces(dir, dispatch, context, *fake, *state, app); failed != 0) return failed;
  std::filesystem::remove_all(dir);
  std::printf("(checksum %zu)\n", fake->taken + app.sink);
  return 0;
}
