#!/bin/sh
# Runs the Windows build's unit and end-to-end tests under Wine, in a temporary prefix, then
# runs the demo with both builds and requires the same files, report lines and exit status.
# Usage: run_under_wine.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -eu
windows_build=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/romcodec-wine-XXXXXX")
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# Set the prefix up once, before the tests start their many short runs, and wait until the
# processes that a new prefix starts have settled: a program launched while they start up can
# die before printing anything.
"$wine" "$windows_build/romcodec.exe" --version
"$wineserver" -w
# A test program that Wine fails to launch is run once more; the tests themselves run without
# repeats in the native and sanitizer builds.
(cd "$windows_build" && ctest --output-on-failure -j 2 --repeat until-pass:2)
# Without a desktop no message box can be shown: the notice must reach standard error instead.
notice=$(cd "$WINEPREFIX" && env -u DISPLAY -u WAYLAND_DISPLAY "$wine" "$windows_build/romcodec.exe" 2>&1 >/dev/null || true)
case $notice in
  *"Notice: Enter rom file"*) echo "notice without a desktop: on standard error" ;;
  *) echo "notice without a desktop did not reach standard error: $notice"; exit 1 ;;
esac
python3 "$here/compare_builds.py" "$linux_build/romcodec" "$windows_build/romcodec.exe" "$wine"
