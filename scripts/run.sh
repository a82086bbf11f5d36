#!/usr/bin/env bash
# Installs what is needed, builds zinth and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ -f ui/package.json ]; then
  (cd ui && npm ci --no-audit --no-fund && npm run build)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
if [ -x build/bin/zinth ]; then
  exec build/bin/zinth "$@"
fi
echo "the desktop window is not built yet; the back end can be driven with build/bin/zinth_invoke" >&2
exit 1
