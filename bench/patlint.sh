#!/bin/sh
# patlint on one long pattern list: its time should grow linearly with size.
set -eu
. "$(dirname "$0")/lib.sh"

mklist() { # size in MiB
	awk -v n="$1" 'BEGIN {
		s = "comp.lang.c,!alt.binaries.*,news.announce.newusers,*"
		while (length(s) < 65536) s = s "," s
		s = substr(s, 1, 65536)
		for (i = 0; i < n * 16; i++) printf "%s", s
		print ""
	}' >"$1"
}
(cd "$tmp" && mklist 2 && mklist 16)

echo "== patlint: one pattern list of 2 MiB and of 16 MiB (its status 1 is the verdict)"
measure --warmup 2 --export-json "$tmp/p.json" -i \
	-n 'patlint 2M' "$bin/patlint <$tmp/2" \
	-n 'patlint 16M' "$bin/patlint <$tmp/16" \
	-n 'wc -l 2M' "wc -l <$tmp/2" \
	-n 'wc -l 16M' "wc -l <$tmp/16"
python3 "$here/report.py" "$tmp/p.json" -- \
	"patlint 16M/patlint 2M" "wc -l 16M/wc -l 2M" "patlint 16M/wc -l 16M"
echo "  (linear growth from 2M to 16M is 8)"
