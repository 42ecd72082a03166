#!/usr/bin/env bash
# The package checks that make test runs after make dist: both game-folder
# archives unpacked and run as on a player's machine (the Windows one under
# wine64, alongside, since it mostly waits), and the installed package used
# by an engine host.
#
#   tests/package/run.sh DIST_DIR DEV_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[[ $# -eq 2 ]] || { echo "usage: $0 DIST_DIR DEV_BUILD_DIR" >&2; exit 2; }
dist=$1 build=$2
# Debian's python3-pefile belongs to the system interpreter.
python=/usr/bin/python3
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)

shopt -s nullglob
linux=("$dist"/Drevhold-*-linux-x86_64.tar.gz)
windows=("$dist"/Drevhold-*-windows-x64.zip)
((${#linux[@]} == 1 && ${#windows[@]} == 1)) ||
  { echo "$0: want one Linux and one Windows archive in $dist (make dist)" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$python" "$here/check_dist.py" windows "${windows[0]}" "$wine64" > "$log" 2>&1 &
windows_check=$!
rc=0
"$python" "$here/check_dist.py" linux "${linux[0]}" || rc=1
"$here/check_consumer.sh" "$build" || rc=1
wait "$windows_check" || rc=1
cat "$log"
exit $rc
