#!/usr/bin/env bash
# Builds what changed and starts zinth (arguments go to the program).
#
# Every step is skipped when its inputs did not change since it last ran:
# Debian packages (the package list in install-deps.sh), npm packages (the
# lock file), the front end (its sources) and the C++ build (the window, the
# tool servers the assistants' agent programs start, and the programs the
# README shows, zinth_invoke, zinth_devserver and pellix_convert (which
# converts KFX books for the import); tests and benchmarks are
# built by scripts/test.sh). Each step prints one line as
# it starts; its own output goes to a log under build/logs/, shown only when
# the step fails. On a built tree a start costs about as much as
# build/bin/zinth itself.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build
JOBS="${JOBS:-$(nproc)}"
STAMPS="$BUILD/.run-stamps"
LOGS="$BUILD/logs"
TARGETS=(zinth tolvan_reader_mcp tolvan_thought_mcp zinth_invoke zinth_devserver pellix_convert)
source scripts/lib/steps.sh

# The window needs a display; without one, stop before building anything.
has_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local sock="$WAYLAND_DISPLAY"
    case "$sock" in /*) ;; *) sock="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$sock" ;; esac
    [ -S "$sock" ] && return 0
  fi
  if [ -n "${DISPLAY:-}" ]; then
    case "$DISPLAY" in
      # A local X display listens on its socket; a stale DISPLAY has none.
      :*) local n="${DISPLAY#:}"; [ -S "/tmp/.X11-unix/X${n%%.*}" ] && return 0 ;;
      *) return 0 ;;  # a remote or forwarded display is taken as given
    esac
  fi
  return 1
}
if ! has_display; then
  echo "zinth needs a display: none found (DISPLAY='${DISPLAY:-}', WAYLAND_DISPLAY='${WAYLAND_DISPLAY:-}'); start it in a desktop session or under xvfb-run:" >&2
  echo "  xvfb-run -a -s '-screen 0 1280x800x24' scripts/run.sh" >&2
  exit 1
fi

mkdir -p "$STAMPS" "$LOGS"
export STEP_LOGS="$LOGS"
digest() { sha256sum "$@" | sha256sum | cut -d' ' -f1; }
stamp_matches() { [ -f "$STAMPS/$1" ] && [ "$(cat "$STAMPS/$1")" = "$2" ]; }

deps_digest="$(digest scripts/install-deps.sh)"
if ! stamp_matches deps "$deps_digest"; then
  # apt asks for a password through sudo on the terminal, not through the log.
  run_step deps "Checking and installing Debian packages" scripts/install-deps.sh
  echo "$deps_digest" > "$STAMPS/deps"
fi

if [ -f ui/package.json ]; then
  # npm packages: installed again only when the lock file changed.
  lock_digest="$(digest ui/package.json ui/package-lock.json)"
  lock_stamp=ui/node_modules/.zinth-lock.sha256
  ui_built="$STAMPS/ui-built"
  if [ ! -f "$lock_stamp" ] || [ "$(cat "$lock_stamp")" != "$lock_digest" ]; then
    run_step npm "Installing npm packages" bash -c 'cd ui && npm ci --no-audit --no-fund'
    echo "$lock_digest" > "$lock_stamp"
    rm -f "$ui_built"
  fi
  # The front end: built again only when one of its sources is newer than
  # the last build.
  if [ ! -f "$ui_built" ] || [ ! -f ui/dist/index.html ] ||
     [ -n "$(find ui/src ui/public ui/scripts ui/index.html ui/vite.config.ts ui/tsconfig.json ui/tsconfig.app.json \
             ui/package.json -newer "$ui_built" -print -quit 2>/dev/null)" ]; then
    run_step ui "Building the front end (type check and bundle)" bash -c 'cd ui && npm run build'
    touch "$ui_built"
  fi
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  run_step configure "Configuring the build" cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
run_build_step "$BUILD" "${TARGETS[@]}" -j"$JOBS"
echo "Starting zinth"
exec "$BUILD/bin/zinth" "$@"
