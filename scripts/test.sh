#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
# the C++ tests (normal and sanitizer builds) and the front-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"

scripts/install-deps.sh

if [ -f ui/package.json ]; then
  (cd ui && npm ci --no-audit --no-fund && npm run build)
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
(cd build && ctest --output-on-failure -j"$JOBS")

# AddressSanitizer + UndefinedBehaviorSanitizer build of the back-end tests.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZINTH_SANITIZE=ON -DZINTH_BUILD_APP=OFF -DZINTH_BUILD_BENCH=OFF
cmake --build build-asan -j"$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$JOBS")

if [ -f ui/package.json ]; then
  (cd ui && npm test)
  if grep -q '"test:browser"' ui/package.json; then
    (cd ui && npm run test:browser)
  fi
fi
echo "all tests passed"
