#!/bin/sh
# idgap on 3 million passwd-style records, against wc -l and the awk idiom.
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
echo "== idgap 1000 on 3 million records ($(wc -c <"$tmp/passwd") bytes)"
hyperfine --warmup 2 --runs 20 --export-json "$tmp/a.json" \
	-n idgap "$bin/idgap 1000 <$tmp/passwd" \
	-n 'wc -l' "wc -l <$tmp/passwd" --style none >/dev/null
hyperfine --warmup 1 --runs 3 --export-json "$tmp/b.json" \
	-n 'awk | sort -nu' "awk -F: '{print \$3}' <$tmp/passwd | sort -nu" --style none >/dev/null
python3 - "$tmp" <<'PY'
import json, sys
r = {}
for f in "ab":
    for x in json.load(open(f"{sys.argv[1]}/{f}.json"))["results"]:
        r[x["command"]] = x["mean"]
for k, v in r.items():
    print(f"  {k:15} {v * 1000:9.2f} ms")
print(f"  idgap / wc -l:          {r['idgap'] / r['wc -l']:.2f} (target <= 1.5)")
print(f"  awk | sort -nu / idgap: {r['awk | sort -nu'] / r['idgap']:.0f} (target >= 20)")
PY
