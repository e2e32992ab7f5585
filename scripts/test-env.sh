# Sourced by run-tests and run-stress: building a variant, running the end-to-end
# tests in a private network namespace where one can be made (the program binds
# UDP port 12345), and the sanitizers' options, with reports also written to files.
JOBS=$(nproc)
build() {  # build <folder> [cmake options]
	dir=$1; shift
	cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
	if [ -n "${QUIET_BUILD:-}" ]; then cmake --build "$dir" -j"$JOBS" >/dev/null; else cmake --build "$dir" -j"$JOBS"; fi
}
if unshare -n true 2>/dev/null; then ISOLATE="unshare -n"; else
	ISOLATE=""
	echo "$(basename "$0"): no private network namespace here; port 12345 is shared with the machine" >&2
fi
e2e() {  # e2e <program> [pytest args]
	exe=$1; shift
	$ISOLATE sh -c "{ [ -z '$ISOLATE' ] || ip link set lo up; } && VORNA_BIN='$exe' /usr/bin/python3 -m pytest -q -p no:cacheprovider $*"
}

SAN=$PWD/tests/sanitizer
# Reports also go to files, so one from a process that a test killed still fails the run.
REPORTS=$PWD/build/sanitizer-reports
rm -rf "$REPORTS"; mkdir -p "$REPORTS"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=86:log_path=$REPORTS/asan"
export TSAN_OPTIONS="suppressions=$SAN/tsan.supp:halt_on_error=1:exitcode=66:log_path=$REPORTS/tsan"
no_reports() {
	if [ -n "$(ls -A "$REPORTS")" ]; then
		echo "$(basename "$0"): sanitizer reports:" >&2
		cat "$REPORTS"/* >&2
		exit 1
	fi
}
