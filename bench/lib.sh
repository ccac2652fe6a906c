# Sourced by the benchmarks.  measure ARGS...: hyperfine, its figures kept
# for report.py; of what it says on stderr, its notes on outliers, on
# commands shorter than the shell's own start-up and on patlint's status 1
# (its verdict) are dropped: the ratios below them tell what matters.
measure() {
	hyperfine --style none "$@" 2>&1 >/dev/null |
		grep -v -e 'Statistical outliers' -e 'took less than 5 ms' \
			-e 'Ignoring non-zero exit code' -e '^ *$' >&2 || true
}
