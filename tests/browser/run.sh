#!/usr/bin/env bash
# Runs the browser test, first installing its driver into node_modules when a
# fresh clone has none yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm certutil /usr/bin/chromium; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/setup.sh --test installs it" >&2; exit 1; }
done
if [[ ! -f "$here/node_modules/playwright-core/package.json" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$here"
exec node --test --test-timeout=180000 --test-reporter=spec demo_page.test.mjs
