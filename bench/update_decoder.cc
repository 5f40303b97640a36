// How fast update pieces are decoded, measured against two baselines in the
// same run: memcpy of the same bytes (the ceiling) and the byte-at-a-time
// reference decoder (the plain reading of the rules). Then the main-thread
// cost of one 1 MiB piece through the chunk command: decode, append to a
// file, build and serialise the progress payload.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/json.h"
#include "update/base64.h"
#include "update/update_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace base64 = velko::base64;

constexpr std::size_t kTextBytes = 64u << 20;
constexpr std::size_t kPieceBytes = 1u << 20;
constexpr int kRounds = 5;

std::string encode(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    const char group[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                           kAlphabet[v & 63]};
    out.append(group, 4);
  }
  return out;
}

double gbps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e9; }

// Serialises every payload as the event delivery does, and keeps nothing.
class SerialisingApp final : public velko::AppHandle {
 public:
  void emit(std::string_view, const velko::Json& payload) override {
    sink += velko::to_json_text(payload).size();
  }
  void request_exit(int) override {}
  void request_exit_after(int, std::chrono::milliseconds) override {}
  std::size_t sink = 0;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  std::mt19937_64 rng(20261230);
  std::string bytes(kTextBytes / 4 * 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, bytes.size() - i));
  }
  const std::string text = encode(bytes);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size(); at += kPieceBytes) {
    pieces.push_back(std::string_view(text).substr(at, kPieceBytes));
  }

  // The same text with a line break every 76 characters, as MIME encoders
  // write it: every group holding the break goes the exact, slower way.
  std::string wrapped;
  wrapped.reserve(text.size() / 76 * 78 + 80);
  for (std::size_t at = 0; at < text.size(); at += 76) {
    wrapped.append(text, at, 76);
    wrapped += "\r\n";
  }
  // Pieces of whole lines, so that no piece ends inside a group.
  const std::size_t wrapped_piece = kPieceBytes / 78 * 78;
  std::vector<std::string_view> wrapped_pieces;
  for (std::size_t at = 0; at < wrapped.size(); at += wrapped_piece) {
    wrapped_pieces.push_back(std::string_view(wrapped).substr(at, wrapped_piece));
  }

  std::uint64_t check = 0;
  std::vector<char> target(kPieceBytes);
  struct Measure {
    const char* name;
    const std::vector<std::string_view>* pieces;
    std::function<void(std::string_view)> run;
    double best = 1e30;
  };
  std::vector<Measure> measures;
  measures.push_back({"memcpy (baseline)", &pieces, [&](std::string_view p) {
                        std::memcpy(target.data(), p.data(), p.size());
                        check += static_cast<unsigned char>(target[p.size() / 2]);
                      }});
  measures.push_back({"reference, byte at a time", &pieces,
                      [&](std::string_view p) { check += base64::decode_reference(p)->size(); }});
  measures.push_back(
      {"fast (automatic path)", &pieces, [&](std::string_view p) { check += base64::decode(p)->size(); }});
  const struct {
    base64::FastPath path;
    const char* name;
  } paths[] = {{base64::FastPath::groups, "fast, table groups only"},
               {base64::FastPath::ssse3, "fast, SSSE3 blocks"},
               {base64::FastPath::avx2, "fast, AVX2 blocks"}};
  for (const auto& p : paths) {
    if (!base64::supported(p.path)) continue;
    const base64::FastPath path = p.path;
    measures.push_back({p.name, &pieces, [&check, path](std::string_view piece) {
                          check += base64::decode_using(piece, path)->size();
                        }});
  }
  measures.push_back({"fast, CRLF every 76 characters", &wrapped_pieces,
                      [&](std::string_view p) { check += base64::decode(p)->size(); }});
  measures.push_back({"reference, CRLF every 76", &wrapped_pieces,
                      [&](std::string_view p) { check += base64::decode_reference(p)->size(); }});

  // The measurements take turns within each round, so that a busy moment of
  // the machine falls on all of them alike; each keeps its best pass, the
  // least disturbed one.
  for (int round = 0; round < kRounds; ++round) {
    for (auto& m : measures) {
      const auto start = Clock::now();
      for (auto piece : *m.pieces) m.run(piece);
      m.best = std::min(m.best, std::chrono::duration<double>(Clock::now() - start).count());
    }
  }

  // The decoded text must be the original bytes, or the figures mean nothing.
  {
    std::string all;
    for (auto p : pieces) all += base64::decode(p)->view();
    std::string wrapped_all;
    for (auto p : wrapped_pieces) wrapped_all += base64::decode(p)->view();
    if (all != bytes || wrapped_all != bytes) {
      std::fprintf(stderr, "decoded bytes differ from the source\n");
      return 1;
    }
  }

  std::printf("base64 text: %zu MiB in %zu pieces of %zu KiB, best of %d interleaved passes\n",
              text.size() >> 20, pieces.size(), kPieceBytes >> 10, kRounds);
  for (const auto& m : measures) {
    std::size_t size = 0;
    for (auto piece : *m.pieces) size += piece.size();
    std::printf("  %-34s %7.2f GB/s\n", m.name, gbps(size, m.best));
  }
  const double t_memcpy = measures[0].best;
  const double t_reference = measures[1].best;
  const double t_fast = measures[2].best;
  std::printf("ratios: fast/reference %.1fx, memcpy/fast %.2fx (goal: fast >= 1.5 GB/s, memcpy/fast <= 4)\n",
              t_reference / t_fast, t_fast / t_memcpy);
  const bool met = gbps(text.size(), t_fast) >= 1.5 && t_fast / t_memcpy <= 4.0;
  std::printf("goal %s\n", met ? "met" : "NOT met");

  // One piece through the chunk command, as the main thread runs it.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velko-bench-update";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  velko::UpdateDownload state;
  SerialisingApp app;
  std::vector<double> ms;
  for (int round = 0; round < kRounds; ++round) {
    if (!velko_update_begin(state, "bench.deb", bytes.size())) {
      std::fprintf(stderr, "begin failed\n");
      return 1;
    }
    for (auto p : pieces) {
      const auto start = Clock::now();
      auto r = velko_update_chunk(app, state, p);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!r) {
        std::fprintf(stderr, "chunk failed: %s\n", r.error().message.c_str());
        return 1;
      }
    }
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "chunk command per 1 MiB piece (decode + append + payload), %zu pieces: p50 %.3f ms, p95 %.3f ms\n",
      ms.size(), percentile(ms, 0.50), percentile(ms, 0.95));
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(check + app.sink));
  return met ? 0 : 2;
}
