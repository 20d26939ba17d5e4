#!/bin/sh
# Runs every fuzz target for a fixed time on a scratch copy of its seed corpus and fails on
# any crash, leak, sanitizer report or timeout.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS_EACH [TARGET...]
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=${*:-$(cd "$build/fuzz" && ls fuzz_* | grep -v '\.' )}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/romcodec-corpus-XXXXXX")
artifacts="$here/artifacts"
mkdir -p "$artifacts"
failed=""
for target in $targets; do
  case $target in
    fuzz_decode_*) max_len=32772 ;;
    fuzz_encode_*) max_len=65536 ;;
    fuzz_api) max_len=40000 ;;
    *) max_len=4096 ;;
  esac
  mkdir -p "$scratch/$target"
  if [ -d "$here/corpus/$target" ]; then cp "$here/corpus/$target/"* "$scratch/$target/" 2>/dev/null; fi
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/$target" "$scratch/$target" -max_len=$max_len -max_total_time="$seconds" \
      -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      >"$scratch/$target.log" 2>&1; then
    tail -n 40 "$scratch/$target.log"
    failed="$failed $target"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" | tr '\n' ' '
    echo
  fi
done
rm -rf "$scratch"
if [ -n "$failed" ]; then
  echo "fuzz targets failed:$failed (inputs in $artifacts)"
  exit 1
fi
echo "all fuzz targets ran clean"
