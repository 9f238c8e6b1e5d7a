#!/usr/bin/env bash
# The demo's two virtual cameras inspected in Python: builds as
# scripts/demo.sh does and runs zthost for 10 seconds on a working folder
# made from examples/demo/config, whose algorithm is the Python plug-in
# running examples/python/defects.py (the sample algorithm's logic with
# OpenCV's Python module). Extra arguments go to zthost
# (scripts/python-demo.sh --seconds 60).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo-build.sh
out=out/python-demo

rm -rf "$out"
mkdir -p "$out/work/config" "$out/station"
cp examples/demo/config/*.json "$out/work/config/"
cat >"$out/work/config/python.json" <<JSON
{
    "module": "defects",
    "path": "$PWD/examples/python"
}
JSON
# The station's algorithm is the one the library finds as vxAlgorithm: here
# the Python plug-in, through a link in a folder searched first.
ln -s "$build/plugins/libvxPythonAlgorithm.so" "$out/station/libvxAlgorithm.so"
echo "== zthost on examples/demo, inspected by examples/python/defects.py"
LD_LIBRARY_PATH="$PWD/$out/station:$build/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$build/apps/zthost/zthost" --workdir "$out/work" --seconds 10 \
    --results "$out/results.jsonl" --snapshots "$out/snapshots" "$@"
