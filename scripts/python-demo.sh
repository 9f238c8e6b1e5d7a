#!/usr/bin/env bash
# The demo's two virtual cameras inspected in Python: builds as
# scripts/demo.sh does and runs zthost for 10 seconds on a working folder
# made from examples/demo/config, whose station file gives both cameras the
# Python plug-in running examples/python/defects.py (the sample algorithm's
# logic with OpenCV's Python module). Extra arguments go to zthost
# (scripts/python-demo.sh --seconds 60).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo-build.sh
out=out/python-demo

rm -rf "$out"
mkdir -p "$out/work/config"
cp examples/demo/config/*.json "$out/work/config/"
cat >"$out/work/config/algorithms.json" <<JSON
{
    "cameras": {
        "area": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
        "linescan": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"}
    }
}
JSON
cat >"$out/work/config/python.json" <<JSON
{
    "module": "defects",
    "path": "$PWD/examples/python"
}
JSON
echo "== zthost on examples/demo, inspected by examples/python/defects.py"
# The library loads the camera plug-in and the algorithms by name from here.
LD_LIBRARY_PATH="$build/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$build/apps/zthost/zthost" --workdir "$out/work" --seconds 10 \
    --results "$out/results.jsonl" --snapshots "$out/snapshots" "$@"
