#!/bin/sh
# Runs the bundled example script on a copy of the bundled ROM, so that the committed
# files never change. Usage: run_demo.sh path/to/romcodec output-folder
set -e
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
cp -R "$here/demo/." "$out/"
cd "$out"
echo "== romcodec demo.rom demo_script.txt (in $out)"
status=0
"$binary" demo.rom demo_script.txt || status=$?
echo "== exit status $status; files written:"
ls -l
exit $status
