#!/usr/bin/env bash
# The GigE demo, for those without a camera at hand: installs what is missing,
# builds the library, its plug-ins and zthost, then, inside a private network
# namespace (scripts/netns.sh), starts Aravis's fake GigE Vision camera on
# 127.0.0.1 and runs zthost on examples/gige for 10 seconds: one GigE camera
# (vxCam_120) opened by its address, its images inspected by the OpenCV
# sample algorithm, whose settings there suit the fake's test pattern: every
# image comes out OK (README.md says why). Nothing leaves the machine: in the
# namespace there is only loopback. Extra arguments go to zthost
# (scripts/gige-demo.sh --seconds 60).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${ZT_GIGE_DEMO_INSIDE:-}" != 1 ]; then
    source scripts/demo-build.sh
    ZT_GIGE_DEMO_INSIDE=1 ZT_DEMO_BUILD="$build" exec scripts/netns.sh "$0" "$@"
fi

# Inside the namespace from here on.
out=out/gige-demo
rm -rf "$out"
echo "== fake GigE Vision camera on 127.0.0.1"
arv-fake-gv-camera-0.8 -i 127.0.0.1 &
fake=$!
trap 'kill "$fake" 2>/dev/null || true; wait "$fake" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    arv-tool-0.8 -a 127.0.0.1 control DeviceModelName >/dev/null 2>&1 && break
    sleep 0.1
done
arv-tool-0.8 -a 127.0.0.1 control DeviceVendorName DeviceModelName
echo "== zthost on examples/gige"
LD_LIBRARY_PATH="$ZT_DEMO_BUILD/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$ZT_DEMO_BUILD/apps/zthost/zthost" --workdir examples/gige --seconds 10 \
    --results "$out/results.jsonl" --snapshots "$out/snapshots" --snapshot-every 25 "$@"
