#!/bin/sh
# idgap in bulk (3 million passwd-style records, 5 million short ones)
# against wc -l and the awk idiom, and on a database of 50,000 accounts,
# what sites run, against /bin/true.
set -eu
. "$(dirname "$0")/lib.sh"
passwd() { # records, seed
	awk -v n="$1" -v seed="$2" 'BEGIN {
		srand(seed)
		for (i = 0; i < n; i++) {
			id = int(rand() * 30000)
			if (id == 12345) id++	# one free number to find
			printf "user%d:x:%d:%d:User %d,,,:/home/user%d:/bin/bash\n", i, id, id, i, i
		}
	}'
}
passwd 3000000 42 >"$tmp/passwd"
passwd 50000 5 >"$tmp/site"
# Short records: the per-record work, with little to read.
awk 'BEGIN { srand(7); for (i = 0; i < 5000000; i++) { id = int(rand() * 20000); if (id == 12345) id++; printf "u:x:%d:\n", id } }' >"$tmp/short"

echo "== idgap 1000 on 3 million records ($(wc -c <"$tmp/passwd") bytes) and 5 million short ones ($(wc -c <"$tmp/short") bytes)"
measure --warmup 2 --runs 20 --export-json "$tmp/a.json" \
	-n idgap "$bin/idgap 1000 <$tmp/passwd" \
	-n 'wc -l' "wc -l <$tmp/passwd" \
	-n 'idgap short' "$bin/idgap 1000 <$tmp/short" \
	-n 'wc -l short' "wc -l <$tmp/short"
measure --warmup 1 --runs 3 --export-json "$tmp/b.json" \
	-n 'awk | sort -nu' "awk -F: '{print \$3}' <$tmp/passwd | sort -nu"
python3 "$here/report.py" "$tmp"/[ab].json -- \
	"idgap/wc -l" "idgap short/wc -l short" "awk | sort -nu/idgap>=20"

echo "== idgap 1000 on 50,000 accounts ($(wc -c <"$tmp/site") bytes), from the file and through a pipe"
measure --warmup 20 --runs 300 --export-json "$tmp/c.json" \
	-n 'idgap file' "$bin/idgap 1000 <$tmp/site" \
	-n 'true file' "/bin/true <$tmp/site" \
	-n 'idgap pipe' "cat $tmp/site | $bin/idgap 1000" \
	-n 'true pipe' "cat $tmp/site | /bin/true"
python3 "$here/report.py" "$tmp/c.json" -- "idgap file/true file" "idgap pipe/true pipe"
