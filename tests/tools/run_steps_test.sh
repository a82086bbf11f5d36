#!/usr/bin/env bash
# The step lines of scripts/run.sh: a step prints one line and its time, its
# output goes to the log; a failing step shows the log's end; a build prints
# "n of m" progress lines and none of the compiler's own lines.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
STEP_LOGS="$(mktemp -d)"
trap 'rm -rf "$STEP_LOGS"' EXIT
source "$here/scripts/lib/steps.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

out="$(run_step quiet "Quiet step" bash -c 'echo compiler chatter; echo warning: noise >&2' 2>&1)" || fail "a passing step failed"
[ "$(printf '%s\n' "$out" | head -n1)" = "==> Quiet step…" ] || fail "step line: $out"
grep -q "chatter\|noise" <<<"$out" && fail "a passing step showed its output: $out"
grep -q "compiler chatter" "$STEP_LOGS/quiet.log" || fail "the log lacks the step's output"

out="$(run_step broken "Broken step" bash -c 'echo first; echo "the reason it broke"; exit 3' 2>&1)"
status=$?
[ "$status" = 3 ] || fail "a failing step answered $status"
grep -q "the reason it broke" <<<"$out" || fail "a failing step hid its log: $out"

ninja_output() {
  for i in $(seq 1 20); do
    echo "[$i/20] Building CXX object CMakeFiles/x.dir/f$i.cpp.o"
    echo "/src/f$i.cpp:1:1: warning: unused variable"
  done
}
out="$(ninja_output | build_progress)"
grep -q "warning\|Building CXX" <<<"$out" && fail "compiler lines shown: $out"
grep -qx "    Building the program: 2 of 20" <<<"$out" || fail "no progress line: $out"
[ "$(printf '%s\n' "$out" | tail -n1)" = "    Building the program: 20 of 20" ] || fail "no last line: $out"
[ "$(printf '%s\n' "$out" | wc -l)" -le 11 ] || fail "too many lines: $out"
# A later start: the build first re-checks its globbed folders and may
# re-run CMake, each with a count of its own; progress starts with the
# build's first finished step and counts only the build's steps.
later_start() {
  echo "[0/2] Re-checking globbed directories..."
  echo "[1/2] Re-running CMake..."
  echo "-- Build files have been written to: /x/build"
  echo "[0/2] Re-checking globbed directories..."
  for i in 1 2 3 4; do echo "[$i/4] Building CXX object CMakeFiles/x.dir/f$i.cpp.o"; done
}
out="$(later_start | build_progress)"
[ "$out" = "$(printf '    Building the program: %s of 4\n' 1 2 3 4)" ] || fail "a later start's progress: $out"
out="$(printf '[0/2] Re-checking globbed directories...\nninja: no work to do.\n' | build_progress)"
[ -z "$out" ] || fail "nothing built, yet progress: $out"
out="$(printf '[ 50%%] Building CXX object a.o\n[100%%] Linking CXX executable bin/zinth\n' | build_progress)"
grep -qx "    Building the program: 100 of 100" <<<"$out" || fail "make progress: $out"
echo "run steps: ok"
