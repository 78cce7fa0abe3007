#!/usr/bin/env bash
# Runs a browser test (demo_page.test.mjs unless named), first installing its
# driver into node_modules when a fresh clone has none yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm certutil flock unshare /usr/bin/chromium /usr/bin/firefox-esr; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/setup.sh --test installs it" >&2; exit 1; }
done
cd "$here"
# The browser tests may start at once: the first installs, the others wait for it.
# Firefox is Debian's: puppeteer-core never fetches a browser of its own.
export PUPPETEER_SKIP_DOWNLOAD=1
flock run.sh bash -c '[[ -f node_modules/playwright-core/package.json && -f node_modules/puppeteer-core/package.json ]] ||
  npm ci --no-audit --no-fund --loglevel=error'
exec node --test --test-timeout=420000 --test-reporter=tap "${@:-demo_page.test.mjs}"
