#!/usr/bin/env bash
# The line demo: installs what is missing, builds the library, its plug-ins,
# zthost and ztline, starts a Mosquitto broker of its own on a free loopback
# port (never the system's service), the two zthost stations of examples/line
# publishing to it, and ztline showing both in one table for 10 seconds
# (ZT_LINE_SECONDS); then everything stops. Logs and results go to out/line/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo-build.sh
out=out/line
seconds=${ZT_LINE_SECONDS:-10}

rm -rf "$out"
mkdir -p "$out"

# A port nobody answers on; bash's /dev/tcp connects or fails.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=0
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! listening "$candidate"; then
        port=$candidate
        break
    fi
done
[ "$port" -ne 0 ] || { echo "no free loopback port found" >&2; exit 1; }

cat > "$out/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
user $(id -un)
CONF
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_all EXIT

echo "== broker on 127.0.0.1:$port ($out/broker.log)"
/usr/sbin/mosquitto -c "$out/mosquitto.conf" > "$out/broker.log" 2>&1 &
broker=$!
for _ in $(seq 100); do
    listening "$port" && break
    sleep 0.1
done
listening "$port" || { echo "the broker did not start:" >&2; cat "$out/broker.log" >&2; exit 1; }

url=mqtt://127.0.0.1:$port
stations=()
for station in station-a station-b; do
    echo "== $station publishing to $url ($out/$station.log)"
    # The library loads the camera plug-in and the algorithm by name from here.
    LD_LIBRARY_PATH="$build/plugins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        "$build/apps/zthost/zthost" --workdir "examples/line/$station" --station "$station" --mqtt "$url" \
        --seconds $((seconds + 2)) --results "$out/$station.jsonl" > "$out/$station.log" 2>&1 &
    stations+=($!)
done
pids=("${stations[@]}" "$broker")

echo "== ztline for $seconds s"
"$build/apps/ztline/ztline" --mqtt "$url" --seconds "$seconds"

status=0
for pid in "${stations[@]}"; do
    wait "$pid" || status=1
done
for station in station-a station-b; do
    echo "== $station"
    sed -n '/^Summary after/,$p' "$out/$station.log"
done
kill "$broker" 2>/dev/null || true
exit $status
