#!/usr/bin/env bash
# The Wine cases as one ctest test (label wine): skipped (77) while the
# Windows program is not built or Wine is not installed.
#   tests/wine/ctest_run.sh KESTRO2-CLI.EXE KESTRO2-SIM
set -uo pipefail
if ! command -v wine >/dev/null && ! command -v wine64 >/dev/null; then
  echo "wine is not installed (scripts/setup installs it)"
  exit 77
fi
if [ ! -x "$1" ]; then
  echo "$1 is not built (scripts/build-windows builds it)"
  exit 77
fi
exec "$(dirname "$0")/run.sh" "$1" "$2"
