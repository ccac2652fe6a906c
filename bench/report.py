"""report.py JSON... -- CHECK...: hyperfine means, then ratios against targets.

A CHECK is "a/b", "a/b<=1.3" or "a/b>=20", a and b being command names."""
import json
import re
import sys

args = sys.argv[1:]
cut = args.index("--") if "--" in args else len(args)
means = {}
for path in args[:cut]:
    for result in json.load(open(path))["results"]:
        means[result["command"]] = result["mean"]
for name, mean in means.items():
    print(f"  {name:15} {mean * 1000:9.2f} ms")
for check in args[cut + 1:]:
    a, b, op, target = re.fullmatch(r"(.+?)/(.+?)(?:(<=|>=)(.+))?", check).groups()
    goal = f" (target {op} {target})" if op else ""
    print(f"  {a} / {b}: {means[a] / means[b]:.2f}{goal}")
