#!/bin/sh
# Runs the bundled example script on a copy of the bundled ROM, in demo-run/, so that the
# files in demo/ never change. Run it from anywhere: ./demo.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$here/demo-run"
cp -R "$here/demo" "$here/demo-run"
cd "$here/demo-run"
echo "== romcodec demo.rom demo_script.txt (in demo-run)"
status=0
"$here/bin/romcodec" demo.rom demo_script.txt || status=$?
echo "== exit status $status; files written:"
ls -l
exit $status
