#!/usr/bin/env bash
# Runs a program that needs a display (the browser engine): on the display
# there is, or on a virtual one of its own (Xvfb) when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
if ! command -v xvfb-run >/dev/null; then
  echo "with_display: no display and no xvfb-run (install xvfb)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
