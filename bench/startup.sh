#!/bin/sh
# What a start costs, its sandbox included: each program's smallest run
# against /bin/true.
set -eu
. "$(dirname "$0")/lib.sh"
echo "== start-up against /bin/true (stdin is /dev/null)"
# hyperfine without a shell gives each command /dev/null as stdin.
measure -N -i --warmup 50 --runs 1000 --export-json "$tmp/s.json" \
	-n true /bin/true \
	-n 'chardice 16' "$bin/chardice 16" \
	-n 'idgap 1000' "$bin/idgap 1000" \
	-n patlint "$bin/patlint"
python3 "$(dirname "$0")/report.py" "$tmp/s.json" -- \
	"chardice 16/true<=1.3" "idgap 1000/true<=1.3" "patlint/true<=1.3"
