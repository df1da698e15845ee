# A metersim on a free loopback port for a benchmark script, ended with the
# script: source this file, then `start_bench_meter BUILD [COMMAND PREFIX...]`
# (a prefix such as `taskset -c 3` runs metersim through it). Sets $work (a
# scratch folder removed at exit) and $port.
work="$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_bench_meter() {
    local build="$1"
    shift
    "$@" "$build/metersim" --tcp 0 --port-file "$work/port" --seconds 3600 >"$work/metersim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -s "$work/port" ] && break
        sleep 0.1
    done
    [ -s "$work/port" ] || { echo "metersim did not start: $(cat "$work/metersim.log")" >&2; exit 1; }
    port="$(cat "$work/port")"
}
