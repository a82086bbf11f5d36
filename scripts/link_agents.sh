#!/usr/bin/env bash
# Links the outside agent programs of the assistants into the folder where
# zinth looks for them, beside the two tool servers the build puts there:
# build/bin/bin/linux/<arch>/.
#
#   codex-acp      the Codex adapter, found on PATH (installed with
#                  `npm install -g @zed-industries/codex-acp`)
#   claude_bridge  the Claude Code bridge sidecar, when you have one (no
#                  package publishes it): --claude-bridge PATH, or
#                  ZINTH_CLAUDE_BRIDGE
#
# usage: scripts/link_agents.sh [--build DIR] [--claude-bridge PATH]
# Nothing is downloaded; a program that is not there is reported and skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build
CLAUDE_BRIDGE="${ZINTH_CLAUDE_BRIDGE:-}"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD="${2:?--build needs a folder}"; shift 2 ;;
    --claude-bridge) CLAUDE_BRIDGE="${2:?--claude-bridge needs a path}"; shift 2 ;;
    *) echo "usage: scripts/link_agents.sh [--build DIR] [--claude-bridge PATH]" >&2; exit 2 ;;
  esac
done

case "$(uname -m)" in
  aarch64|arm64) ARCH=aarch64 ;;
  *) ARCH=x86_64 ;;
esac
DIR="$BUILD/bin/bin/linux/$ARCH"
mkdir -p "$DIR"

# Links `source` as `name` in the lookup folder (replacing an older link).
link() {
  local name="$1" source="$2"
  if [ ! -x "$source" ] || [ -d "$source" ]; then
    echo "not linked: $name ($source is not an executable file)" >&2
    return 1
  fi
  ln -sfn "$(readlink -f "$source")" "$DIR/$name"
  echo "linked $DIR/$name -> $(readlink -f "$source")"
}

status=0
if codex="$(command -v codex-acp)"; then
  link codex-acp "$codex" || status=1
else
  echo "not linked: codex-acp is not on PATH (npm install -g @zed-industries/codex-acp)" >&2
fi
if [ -n "$CLAUDE_BRIDGE" ]; then
  link claude_bridge "$CLAUDE_BRIDGE" || status=1
else
  echo "not linked: claude_bridge (give --claude-bridge PATH if you have one)" >&2
fi
for server in tolvan_reader_mcp tolvan_thought_mcp; do
  [ -x "$DIR/$server" ] || echo "missing: $DIR/$server (build it: cmake --build $BUILD --target $server)" >&2
done
exit $status
