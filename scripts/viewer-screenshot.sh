#!/usr/bin/env bash
# A picture of the viewer, into the file given (default out/viewer.png; the
# README's docs/viewer.png is made with scripts/viewer-screenshot.sh
# docs/viewer.png): builds as scripts/viewer.sh does, runs the viewer for a
# few seconds in a virtual X server (Xvfb) on a copy of examples/demo, then
# saves the whole window.
# In the copy each virtual camera injects two defects an image, so that the
# picture shows boxes on both tiles whenever it is taken.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/viewer.png}
source scripts/demo-build.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/demo/config "$work/"
sed -i -E 's/"defect_rate": *[0-9.]+/"defect_rate": 2/' "$work"/config/vcam-*.json

echo "== ztviewer on a copy of examples/demo, in Xvfb, to $out"
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
LD_LIBRARY_PATH="$build/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    "$build/apps/ztviewer/ztviewer" --workdir "$work" --seconds 8 --screenshot "$out"
