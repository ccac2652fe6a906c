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
python3 - "$tmp" <<'PY'
import json, sys
r = {}
for f in "abc":
    for x in json.load(open(f"{sys.argv[1]}/{f}.json"))["results"]:
        r[x["command"]] = x["mean"]
for k, v in r.items():
    print(f"  {k:10} {v * 1000:9.2f} ms")
print(f"  chardice / raw entropy read: {r['chardice'] / r['entropy']:.2f} (target <= 1.3)")
print(f"  chardice / tr idiom:         {r['chardice'] / r['tr']:.3f} (target <= 0.2)")
print(f"  one line / true:             {r['one line'] / r['true']:.2f} (target <= 1.15)")
PY
