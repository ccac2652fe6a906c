#!/bin/sh
# idgap on 3 million passwd-style records and 5 million short ones, against
# wc -l and the awk idiom.
set -eu
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
awk 'BEGIN {
	srand(42)
	for (i = 0; i < 3000000; i++) {
		id = int(rand() * 30000)
		if (id == 12345) id++	# one free number to find
		printf "user%d:x:%d:%d:User %d,,,:/home/user%d:/bin/bash\n", i, id, id, i, i
	}
}' >"$tmp/passwd"
# Short records: the per-record work, with little to read.
awk 'BEGIN { srand(7); for (i = 0; i < 5000000; i++) { id = int(rand() * 20000); if (id == 12345) id++; printf "u:x:%d:\n", id } }' >"$tmp/short"
echo "== idgap 1000 on 3 million records ($(wc -c <"$tmp/passwd") bytes)"
hyperfine --warmup 2 --runs 20 --export-json "$tmp/a.json" \
	-n idgap "$bin/idgap 1000 <$tmp/passwd" \
	-n 'wc -l' "wc -l <$tmp/passwd" --style none >/dev/null
echo "== idgap 1000 on 5 million short records ($(wc -c <"$tmp/short") bytes)"
hyperfine --warmup 2 --runs 20 --export-json "$tmp/c.json" \
	-n 'idgap short' "$bin/idgap 1000 <$tmp/short" \
	-n 'wc -l short' "wc -l <$tmp/short" --style none >/dev/null
hyperfine --warmup 1 --runs 3 --export-json "$tmp/b.json" \
	-n 'awk | sort -nu' "awk -F: '{print \$3}' <$tmp/passwd | sort -nu" --style none >/dev/null
python3 "$(dirname "$0")/report.py" "$tmp"/[abc].json -- \
	"idgap/wc -l" "idgap short/wc -l short" "awk | sort -nu/idgap>=20"
