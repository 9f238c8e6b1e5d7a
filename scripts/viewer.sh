#!/usr/bin/env bash
# Builds the library, its plug-ins and the viewer, and starts ztviewer on
# examples/demo: a tile per virtual camera with its live image, the defects
# the algorithm found boxed, and an OK/NG badge. Extra arguments go to
# ztviewer (scripts/viewer.sh --seconds 60).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "viewer.sh: no display here (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "  On a machine without a screen, scripts/demo.sh runs the same cameras through zthost," >&2
    echo "  which reports in the terminal; scripts/viewer-screenshot.sh shows the viewer in a" >&2
    echo "  virtual X server and saves what it shows to docs/viewer.png." >&2
    exit 1
fi

source scripts/demo-build.sh

echo "== ztviewer on examples/demo"
# The library loads the camera plug-in and the algorithm by name from here.
LD_LIBRARY_PATH="$build/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    exec "$build/apps/ztviewer/ztviewer" --workdir examples/demo "$@"
