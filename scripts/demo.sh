#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, its plug-ins and
# zthost, and runs zthost on examples/demo for 10 seconds: two virtual cameras
# on a synthetic web with injected defects, inspected by the OpenCV sample
# algorithm. Extra arguments go to zthost (scripts/demo.sh --seconds 60).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo-build.sh
out=out/demo

rm -rf "$out"
echo "== zthost on examples/demo"
# The library loads the camera plug-in and the algorithm by name from here.
LD_LIBRARY_PATH="$build/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$build/apps/zthost/zthost" --workdir examples/demo --seconds 10 \
    --results "$out/results.jsonl" --snapshots "$out/snapshots" --history "$out/history.sqlite" "$@"
