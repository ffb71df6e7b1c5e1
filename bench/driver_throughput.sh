#!/usr/bin/env bash
# Pipelined calls of a trivial command through halvorns-driver: calls per second.
# Usage: bench/driver_throughput.sh [build-dir] [calls]
set -euo pipefail
build=${1:-build}
calls=${2:-200000}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
python3 - "$calls" > "$home/in.jsonl" <<'PY'
import sys
n = int(sys.argv[1])
out = sys.stdout
for i in range(n):
    out.write('{"id":%d,"cmd":"huddle_audio_leave","args":{}}\n' % i)
PY
start=$(date +%s.%N)
HOME=$home XDG_STATE_HOME=$home/state "$build/halvorns-driver" --app-url https://app.test.example \
  < "$home/in.jsonl" > "$home/out.jsonl"
end=$(date +%s.%N)
answered=$(grep -c '"ok":null' "$home/out.jsonl")
python3 -c "
import sys
calls, answered, secs = $calls, $answered, $end - $start
print(f'{answered} of {calls} calls answered in {secs:.3f} s: {answered/secs:,.0f} calls/s')
"
