#!/usr/bin/env bash
# Installs what is needed, builds everything once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: the C++ tests (the desktop
# shell under Xvfb among them), the front end's layer rule and its unit and
# browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
BUILD=build-asan
UI_LOG="$BUILD/ui-build.log"

scripts/install-deps.sh

# The front end installs and builds beside the C++ tree: it is mostly one
# process and waits on the network, so it fills the gaps of the compile. The
# desktop program embeds ui/dist, so it is configured in once the front end
# is built. zinth_tests runs as gtest shards, one process each: a sanitized
# process takes about a second to start and end, once per shard instead of
# once per test.
mkdir -p "$BUILD"
setsid bash -c 'cd ui && npm ci --no-audit --no-fund && npm run build' >"$UI_LOG" 2>&1 &
ui_pid=$!
trap 'kill -- -"$ui_pid" 2>/dev/null || true' EXIT
# Line tables (-g1) are all the sanitizers' stack traces need; full debug
# information made a sixth of the compile time.
# The test files compile a few of one folder at a time (ZINTH_UNITY_TESTS):
# one sanitized translation unit per batch instead of per file.
CONFIG=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
        -DZINTH_SANITIZE=ON -DZINTH_BUILD_BENCH=OFF -DZINTH_TEST_SHARDS=16 -DZINTH_UNITY_TESTS=ON)
# Ninja starts a program's own files while the libraries it links still
# compile, and keeps every core busy to the end. A tree configured earlier
# keeps its generator.
GENERATOR=()
[ -f "$BUILD/CMakeCache.txt" ] || GENERATOR=(-G Ninja)
cmake -S . -B "$BUILD" "${GENERATOR[@]}" "${CONFIG[@]}" -DZINTH_BUILD_APP=OFF
cmake --build "$BUILD" -j"$JOBS"
if ! wait "$ui_pid"; then
  cat "$UI_LOG"
  echo "front-end install or build failed" >&2
  exit 1
fi
tail -n 5 "$UI_LOG"
# The front end's layer rule (no import upward, no import circle): seconds, so first.
(cd ui && npm run check:layers)
cmake -S . -B "$BUILD" "${CONFIG[@]}" -DZINTH_BUILD_APP=ON
cmake --build "$BUILD" -j"$JOBS"
(cd "$BUILD" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$JOBS")

(cd ui && npm test)
(cd ui && ZINTH_BIN_DIR="../$BUILD/bin" npm run test:browser)
echo "all tests passed"
