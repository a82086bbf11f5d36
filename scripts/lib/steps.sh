# Steps of scripts/run.sh: one short line per step on the terminal, the
# step's own output in a log that is shown only when the step fails.
# Sourced; expects STEP_LOGS (the folder for the logs).

# How much of a failed step's log is shown.
STEP_TAIL_LINES=${STEP_TAIL_LINES:-40}

step_line() { printf '==> %s\n' "$*"; }

# run_step NAME LABEL COMMAND...: runs the command with its output in
# $STEP_LOGS/NAME.log; prints the label, and the time taken or the log's end.
run_step() {
  local name="$1" label="$2"
  shift 2
  local log="$STEP_LOGS/$name.log" start=$SECONDS status=0
  step_line "$label…"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" = 0 ]; then
    printf '    done in %ss\n' "$((SECONDS - start))"
    return 0
  fi
  printf '    failed (exit %s); the last lines of %s:\n' "$status" "$log" >&2
  tail -n "$STEP_TAIL_LINES" "$log" | sed 's/^/    /' >&2
  return "$status"
}

# build_progress: reads a build's output (Ninja's "[n/m] ..." lines, or
# Make's "[ p%] ..." lines) and prints "Building the program: n of m" lines
# from the first finished step on: rewritten in place on a terminal, else one
# about every tenth of the way.
build_progress() {
  local line done total shown=-1 tty=0 tenth
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    # Ninja's own steps before the build (the check of CMake's globbed
    # folders, a re-run of CMake) count apart from it: not the program's.
    case "$line" in *"] Re-checking globbed directories"* | *"] Re-running CMake"*) continue ;; esac
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    elif [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
      done=${BASH_REMATCH[1]} total=100
    else
      continue
    fi
    [ "$done" = 0 ] && continue
    if [ "$tty" = 1 ]; then
      printf '\r    Building the program: %s of %s' "$done" "$total"
      continue
    fi
    tenth=$((done * 10 / total))
    if [ "$tenth" != "$shown" ] || [ "$done" = "$total" ]; then
      [ "$done" = "$total" ] && [ "$shown" = 10 ] && continue
      shown=$tenth
      printf '    Building the program: %s of %s\n' "$done" "$total"
    fi
  done
  [ "$tty" = 1 ] && [ -n "${done:-}" ] && printf '\n'
  return 0
}

# run_build_step BUILD_DIR TARGET... [-jN]: builds the targets quietly, with
# progress lines; on failure shows the compiler's errors from the log.
run_build_step() {
  local dir="$1"
  shift
  local targets=() args=() a
  for a in "$@"; do
    case "$a" in -*) args+=("$a") ;; *) targets+=("$a") ;; esac
  done
  local log="$STEP_LOGS/build.log" start=$SECONDS status
  step_line "Building the program (${targets[*]})…"
  set +e
  cmake --build "$dir" --target "${targets[@]}" "${args[@]}" 2>&1 | tee "$log" | build_progress
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" = 0 ]; then
    printf '    done in %ss\n' "$((SECONDS - start))"
    return 0
  fi
  printf '    failed (exit %s); the errors from %s:\n' "$status" "$log" >&2
  { grep -E -A4 'error|FAILED|Error ' "$log" || tail -n "$STEP_TAIL_LINES" "$log"; } | head -n 80 | sed 's/^/    /' >&2
  return "$status"
}
