#!/usr/bin/env python3
"""Writes a C++ source that defines one byte array from a file.

usage: embed.py INPUT OUTPUT NAMESPACE SYMBOL [--brotli [TOOL]]

The array is emitted as numbers, not a string literal, so any byte sequence
(a script with raw-string delimiters in it, a Brotli stream) survives intact.
With --brotli the input is compressed first with the Debian `brotli` tool,
the one at TOOL when given (the build passes the program it found).
"""
import subprocess
import sys


def main() -> int:
    src, out, ns, symbol = sys.argv[1:5]
    options = sys.argv[5:]
    compress = "--brotli" in options
    if compress:
        rest = options[options.index("--brotli") + 1:]
        tool = rest[0] if rest else "brotli"
    data = open(src, "rb").read()
    if compress:
        data = subprocess.run([tool, "-c", "-q", "11", "-"], input=data,
                              check=True, stdout=subprocess.PIPE).stdout
    lines = []
    for i in range(0, len(data), 20):
        lines.append("  " + ",".join(str(b) for b in data[i:i + 20]) + ",")
    body = "\n".join(lines)
    text = f"""// Generated from {src.rsplit('/', 1)[-1]} by scripts/embed.py; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {ns} {{
namespace {{
alignas(8) const std::uint8_t kData[] = {{
{body}
  0}};
}}  // namespace
extern const std::span<const std::uint8_t> {symbol};
const std::span<const std::uint8_t> {symbol}(kData, {len(data)});
}}  // namespace {ns}
"""
    old = None
    try:
        old = open(out).read()
    except OSError:
        pass
    if old != text:
        open(out, "w").write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
