#!/bin/sh
# chardice against the raw entropy it needs and against the usual shell idiom.
set -eu
bin=$1
lines=2000000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The entropy of the output: lines x 16 characters x log2(93) bits.
bytes=$(awk -v n=$lines 'BEGIN { printf "%d", n * 16 * log(93) / log(2) / 8 }')

echo "== chardice 16 $lines ($bytes bytes of entropy)"
hyperfine -N --warmup 3 --runs 30 --export-json "$tmp/a.json" \
	-n chardice "$bin/chardice 16 $lines" \
	-n entropy "dd if=/dev/urandom bs=1M iflag=count_bytes count=$bytes of=/dev/null" --style none >/dev/null
hyperfine --warmup 1 --runs 5 --export-json "$tmp/b.json" \
	-n tr "tr -dc '!-}' </dev/urandom | fold -w16 | head -n $lines" --style none >/dev/null
echo "== chardice 16 (one line) against /bin/true"
hyperfine -N --warmup 20 --runs 500 --export-json "$tmp/c.json" \
	-n 'one line' "$bin/chardice 16" -n true /bin/true --style none >/dev/null
python3 "$(dirname "$0")/report.py" "$tmp"/[abc].json -- \
	"chardice/entropy<=1.3" "chardice/tr<=0.2" "one line/true<=1.15"
