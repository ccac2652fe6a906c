#!/bin/sh
# chardice against the kernel's share of its work (getrandom of exactly the
# bytes it draws) and against the usual shell idiom.
set -eu
. "$(dirname "$0")/lib.sh"
lines=2000000
cc -O2 -o "$tmp/rawrandom" "$here/rawrandom.c"
# Nine characters a 64-bit word, of which a share of 35 * 93^9 / 2^64 is kept.
bytes() {
	awk -v n=$lines -v l="$1" 'BEGIN { printf "%d", (int(n * l / 9 / (35 * 93^9 / 2^64)) + 1) * 8 }'
}

for len in 16 8; do
	echo "== chardice $len $lines ($(bytes $len) bytes from getrandom)"
	measure -N --warmup 3 --runs 30 --export-json "$tmp/$len.json" \
		-n "chardice $len" "$bin/chardice $len $lines" \
		-n "getrandom $len" "$tmp/rawrandom $(bytes $len)"
	python3 "$here/report.py" "$tmp/$len.json" -- "chardice $len/getrandom $len<=1.2"
done
echo "== chardice 16 $lines against tr -dc | fold | head"
measure --warmup 1 --runs 5 --export-json "$tmp/tr.json" \
	-n tr "tr -dc '!-}' </dev/urandom | fold -w16 | head -n $lines"
python3 "$here/report.py" "$tmp/16.json" "$tmp/tr.json" -- "chardice 16/tr<=0.2"
