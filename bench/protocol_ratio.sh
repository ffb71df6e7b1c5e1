#!/usr/bin/env bash
# Runs bench_protocol_lines and prints the protocol work on 1,000,000 non-control lines as a
# ratio of plain forwarding of the same lines (median of 5 runs each, the cases interleaved at
# random so that drift in the machine's speed does not fall on one side).
set -euo pipefail
bin=${1:-build/bench_protocol_lines}
"$bin" --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = {b["run_name"].split("/")[0]: b["real_time"] for b in json.load(sys.stdin)["benchmarks"]
        if b.get("aggregate_name") == "median"}
for case, base in [("BM_ClaudeStream_read_only", "BM_Forward_claude"),
                   ("BM_ClaudeStream_exec", "BM_Forward_claude"),
                   ("BM_Acp", "BM_Forward_acp")]:
    print(f"{case}: {runs[case]:.1f} ms vs {base}: {runs[base]:.1f} ms -> {runs[case] / runs[base]:.3f}x")
'
