# Sourced by the stand-in programs of this folder. Appends one JSON line to the
# file named by VELKO_STANDIN_LOG: {"program": NAME, "argv_hex": [...]}, each
# argument as the hex of its bytes, so that any byte sequence (an empty
# argument, a lone dash, invalid UTF-8) is recorded exactly as the program
# received it. Only absolute paths are used: the shell under test may run the
# stand-ins with a search path that holds nothing else.
velko_record() {
  velko_name=$1
  shift
  velko_line="{\"program\": \"$velko_name\", \"argv_hex\": ["
  velko_sep=""
  for velko_arg in "$@"; do
    velko_hex=$(printf '%s' "$velko_arg" | /usr/bin/od -An -v -tx1 | /usr/bin/tr -d ' \n')
    velko_line="$velko_line$velko_sep\"$velko_hex\""
    velko_sep=", "
  done
  velko_line="$velko_line]}"
  if [ -n "$VELKO_STANDIN_LOG" ]; then
    printf '%s\n' "$velko_line" >> "$VELKO_STANDIN_LOG"
  fi
}
