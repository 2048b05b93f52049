#!/usr/bin/env bash
# The check fails over the planted tree and names each planted include, and nothing else.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
report="$("$HERE/../../scripts/check-includes.sh" "$HERE/planted" 2>&1 >/dev/null)"
status=$?
[ "$status" -eq 1 ] || { echo "the check answered $status, not 1"; exit 1; }
diff "$HERE/planted/expected.txt" <(printf '%s\n' "$report")
