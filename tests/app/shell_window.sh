#!/usr/bin/env bash
# Window tests of the desktop shell under a virtual X server.
#   shell_window.sh <zinth> <zinth_shell_probe> <probe data home>
# 1. zinth starts on a fresh data folder, creates its folders and database,
#    shows its page (the built-in page shows the greeting from the back end)
#    and writes a screenshot.
# 2. The probe build of the shell runs its probe page: bridge calls and
#    refusals, sub-frames, asset scope, navigation.
# 3. A regular file where the library folder belongs ends start-up with 101.
set -uo pipefail
ZINTH="$1"
PROBE="$2"
PROBE_HOME="$3"
OUT="${ZINTH_TEST_OUT:-$(mktemp -d)}"
mkdir -p "$OUT"
fail=0
check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
run_window() {  # run_window <log> <command...>: under Xvfb, at most 60 s
  local log="$1"; shift
  timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$@" >"$log" 2>&1
}
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

# 1. zinth itself.
DATA="$(mktemp -d)"
shot="$OUT/zinth.png"
rm -f "$shot"
ready=()
if grep -q "The desktop bridge is not available." "$ZINTH"; then
  ready=(ZINTH_TEST_READY_TITLE="Hello, zinth! You've been greeted from C++!")
fi
start=$(date +%s%N)
run_window "$OUT/zinth.log" env XDG_DATA_HOME="$DATA" ZINTH_TEST_SCREENSHOT="$shot" "${ready[@]}" "$ZINTH"
code=$?
end=$(date +%s%N)
cat "$OUT/zinth.log" | grep "^zinth-test:" || true
check "zinth exits 0 after its screenshot (exit $code)" test "$code" -eq 0
check "screenshot written" test -s "$shot"
check "PNG header" bash -c "head -c 8 '$shot' | od -An -tx1 | grep -q '89 50 4e 47'"
check "window is 976x680" grep -q "^zinth-test: window 976x680" "$OUT/zinth.log"
for d in library library/books library/vectors; do
  check "folder $d created" test -d "$DATA/com.orvel.tolvan/$d"
done
check "database created" test -s "$DATA/com.orvel.tolvan/library/tolvan.sqlite3"
echo "zinth: process start to exit $(( (end - start) / 1000000 )) ms (includes Xvfb start)"
rm -rf "$DATA"

# 2. The probe pages.
rm -rf "$PROBE_HOME"
books="$PROBE_HOME/com.orvel.tolvan/library/books"
mkdir -p "$books/b1"
echo cover >"$books/b1/cover.txt"
echo secret >"$PROBE_HOME/com.orvel.tolvan/library/secret.txt"
echo outside >"$PROBE_HOME/outside.txt"
ln -s ../../secret.txt "$books/b1/escape.txt"
run_window "$OUT/probe.log" env XDG_DATA_HOME="$PROBE_HOME" ZINTH_TEST_SCREENSHOT="$OUT/probe.png" \
  ZINTH_TEST_READY_TITLE="done " "$PROBE"
code=$?
grep -E "^zinth-test:|probe results" "$OUT/probe.log" || true
check "probe exits 0 (exit $code)" test "$code" -eq 0
check "probe page passes" grep -q "^zinth-test: title done pass" "$OUT/probe.log"

# 3. A file where the library folder belongs.
DATA="$(mktemp -d)"
mkdir -p "$DATA/com.orvel.tolvan"
echo x >"$DATA/com.orvel.tolvan/library"
run_window "$OUT/setup-failure.log" env XDG_DATA_HOME="$DATA" ZINTH_TEST_SCREENSHOT="$OUT/never.png" "$ZINTH"
code=$?
check "setup failure exits 101 (exit $code)" test "$code" -eq 101
check "setup failure message" grep -q "^Failed to setup app: error encountered during setup hook: " "$OUT/setup-failure.log"
rm -rf "$DATA"

exit $fail
