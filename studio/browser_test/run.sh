#!/usr/bin/env bash
# The studio walked through in a real browser (see walk.mjs): makes a sample world and a
# picture with the project's own make_sample_world, starts the studio on it, installs
# puppeteer-core from the lock file into the work folder (once; again when the lock file
# changes) and runs the walk in Debian's headless Chromium. Screenshots of each step stay in
# <work>/screenshots.
#
#   run.sh <tilestamp-studio> <make_sample_world> <work-folder>
#
# Exits 77 (CTest's skip) when node or /usr/bin/chromium is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
studio="$1"
make_world="$2"
work="$3"
chromium=/usr/bin/chromium

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "studio browser test skipped: node and npm are not installed (scripts/deps installs them)"
  exit 77
fi
if [ ! -x "$chromium" ]; then
  echo "studio browser test skipped: $chromium is not installed (scripts/deps installs it)"
  exit 77
fi

mkdir -p "$work"
work="$(cd "$work" && pwd)"
# puppeteer-core, as the lock file pins it; never a browser of its own.
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/puppeteer-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/walk.mjs" "$work/"

rm -rf "$work/worlds" "$work/backups" "$work/screenshots" "$work/picture.png"
"$make_world" "$work/worlds/sample" --picture "$work/picture.png" >/dev/null

out="$work/studio.out"
"$studio" --worlds "$work/worlds" --backups "$work/backups" --no-browser >"$out" 2>&1 &
pid=$!
stop_studio() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop_studio EXIT
# The studio prints its address once it listens.
url=""
for _ in $(seq 600); do
  url="$(sed -n 's/^studio: \(http:.*\)$/\1/p' "$out" | head -1)"
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$out"; echo "the studio ended before it listened"; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { cat "$out"; echo "the studio printed no address"; exit 1; }

status=0
(cd "$work" && node walk.mjs "$url" "$work/picture.png" "$work/screenshots" "$chromium") || status=$?
if [ "$status" -eq 0 ]; then
  # The walk ends with the page's Quit: the studio stops by itself.
  wait "$pid" || status=$?
  trap - EXIT
fi
cat "$out"
echo "screenshots: $work/screenshots"
exit "$status"
