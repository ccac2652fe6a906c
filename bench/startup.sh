#!/bin/sh
# What a start costs: each program's smallest run against /bin/true.
set -eu
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "== start-up against /bin/true (stdin is /dev/null)"
# hyperfine without a shell gives each command /dev/null as stdin.
hyperfine -N -i --warmup 50 --runs 1000 --export-json "$tmp/s.json" \
	-n true /bin/true \
	-n 'chardice 16' "$bin/chardice 16" \
	-n 'idgap 1000' "$bin/idgap 1000" \
	-n patlint "$bin/patlint" --style none >/dev/null
python3 - "$tmp/s.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
for k, v in r.items():
    print(f"  {k:12} {v * 1e6:8.0f} us  {v / r['true']:.2f} x true (target <= 1.15)")
PY
