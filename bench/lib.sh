# Sourced by the benchmarks, with the folder of the programs as their one
# argument: bin is that folder, here the benchmarks' own, tmp a folder of
# their files, removed at the end.
bin=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# measure ARGS...: hyperfine, its figures kept
# for report.py.  Of what it says on stderr, its notes on outliers, on a
# slow first run, on commands shorter than the shell's own start-up and on
# patlint's status 1 (its verdict) are dropped: the ratios tell what matters.
measure() {
	hyperfine --style none "$@" 2>&1 >/dev/null |
		grep -v -e 'Statistical outliers' -e 'took less than 5 ms' -e 'first benchmarking run' \
			-e 'Ignoring non-zero exit code' -e '^ *$' >&2 || true
}
