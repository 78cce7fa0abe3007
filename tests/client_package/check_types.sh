#!/usr/bin/env bash
# Type-checks client/test/usage.ts (a web developer's code) against the
# package's declarations with `tsc --strict`, first installing the pinned
# TypeScript from the lockfile when a fresh clone has none yet.
set -euo pipefail
client=$(cd "$(dirname "$0")/../../client" && pwd)
for tool in node npm flock; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/setup.sh --test installs it" >&2; exit 1; }
done
cd "$client"
flock package.json bash -c '[[ -f node_modules/typescript/package.json ]] ||
  npm ci --no-audit --no-fund --loglevel=error'
node_modules/.bin/tsc --version
node_modules/.bin/tsc -p test --strict
echo "client/test: the declarations type every use, and refuse the wrong ones"
