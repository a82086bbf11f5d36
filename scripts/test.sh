#!/usr/bin/env bash
# Installs what is needed, builds everything once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: the C++ tests (the desktop
# shell under Xvfb among them) and the front end's unit and browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
BUILD=build-asan

scripts/install-deps.sh

# The front end is built first: the desktop program embeds ui/dist.
(cd ui && npm ci --no-audit --no-fund && npm run build)

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DZINTH_SANITIZE=ON -DZINTH_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"$JOBS"
(cd "$BUILD" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$JOBS")

(cd ui && npm test)
(cd ui && ZINTH_BIN_DIR="../$BUILD/bin" npm run test:browser)
echo "all tests passed"
