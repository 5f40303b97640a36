#include "runtime/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace velko {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

using DecodeResult = Result<std::string, std::string>;

DecodeResult failure(std::string message) { return Unexpected{std::move(message)}; }

}  // namespace

Result<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return failure("cannot create a Brotli decoder");

  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // Output grows in steps; a chunk of the input's size times a few covers
  // small assets in one or two rounds.
  std::size_t chunk = std::max<std::size_t>(4096, stream.size() * 4);
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    std::size_t available_out = chunk;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const BrotliDecoderResult rc = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                 &available_out, &next_out, nullptr);
    out.resize(used + chunk - available_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A stream is self-delimiting; bytes after its end mean the stored
        // asset is not what the build wrote.
        if (available_in != 0) return failure("unexpected bytes after the end of the Brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        chunk = std::min<std::size_t>(chunk * 2, std::size_t{1} << 24);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return failure("truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return failure(std::string("corrupt Brotli stream: ") +
                       BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::optional<Asset> AssetStore::get(std::string_view path) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const EmbeddedAsset& entry) { return entry.path == path; });
  if (it == entries_.end()) return std::nullopt;
  auto bytes = brotli_decompress(it->brotli);
  if (!bytes) return std::nullopt;
  return Asset{std::move(bytes).value(), std::string(it->mime)};
}

bool AssetStore::contains(std::string_view path) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const EmbeddedAsset& entry) { return entry.path == path; });
}

}  // namespace velko
