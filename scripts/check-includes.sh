#!/usr/bin/env bash
# Fails when an include runs against the layering that the build does not hold by itself:
#   tools/    include only the public headers under include/ (and their own files);
#   platform/ includes nothing from src/ and, of include/, only the plug-in SDK (include/wrenfold/plugin);
#   plugins/  include only the plug-in SDK (and their own files).
# (Inside src/ each subsystem's include directories hold the layering: see wf_subsystem.)
# Anywhere in the tree, an include may not name a parent folder (..) or start at /: such a name is
# found beside the including file or from the root, past the include directories that hold the layering.
# No header under src/ or include/ declares a ...ForTesting name: the tests reach internals through the
# friend probe in tests/support/WrenfoldProbe.h, so production headers carry no test-only hook.
# An include is placed by where its name is found: beside the including file, under include/, under
# src/, under a platform/*/include/; a name found nowhere in the tree is a system header.
# Usage: check-includes.sh [ROOT]; prints one line per wrong include and exits 1 when there is one.
set -euo pipefail
ROOT="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"

# own | sdk | public | internal | platform | system
place() {
  local dir="$1" name="$2" quoted="$3"
  if [ "$quoted" = 1 ] && [ -f "$dir/$name" ]; then echo own; return; fi
  if [ -f "$ROOT/include/$name" ]; then
    case "$name" in wrenfold/plugin/*) echo sdk ;; *) echo public ;; esac
    return
  fi
  if [ -f "$ROOT/src/$name" ]; then echo internal; return; fi
  local lib
  for lib in "$ROOT"/platform/*/include; do
    if [ -f "$lib/$name" ]; then echo platform; return; fi
  done
  echo system
}

describe() {
  case "$1" in
    own) echo "a file of its own" ;;
    sdk) echo "the plug-in SDK" ;;
    public) echo "a public header" ;;
    internal) echo "a header of src/" ;;
    platform) echo "a platform library's header" ;;
    *) echo "a system header" ;;
  esac
}

status=0
# check <folder> <what it may include, in words> <allowed places...>
check() {
  local folder="$1" rule="$2"; shift 2
  local allowed=" $* "
  [ -d "$ROOT/$folder" ] || return 0
  local file line number text name quoted where
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      number="${line%%:*}"
      text="${line#*:}"
      if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        name="${BASH_REMATCH[1]}"; quoted=1
      elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        name="${BASH_REMATCH[1]}"; quoted=0
      else
        continue
      fi
      where="$(place "$(dirname "$file")" "$name" "$quoted")"
      if [[ "$allowed" != *" $where "* ]]; then
        echo "${file#"$ROOT"/}:$number: includes $name, $(describe "$where"); $folder/ may include only $rule" >&2
        status=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$ROOT/$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z)
}

# Every include of the tree's own sources, tests and tools, whatever the folder.
check_climbing() {
  local folder file line number text name
  for folder in include src platform plugins tools tests bench; do
    [ -d "$ROOT/$folder" ] || continue
    while IFS= read -r -d '' file; do
      while IFS= read -r line; do
        number="${line%%:*}"
        text="${line#*:}"
        if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]]; then
          name="${BASH_REMATCH[1]}"
        else
          continue
        fi
        if [[ "/$name/" == */../* || "$name" == /* ]]; then
          echo "${file#"$ROOT"/}:$number: includes $name, a path past the include directories; no include may name .. or start at /" >&2
          status=1
        fi
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    done < <(find "$ROOT/$folder" -path "$ROOT/tests/layering/planted" -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z)
  done
}

# Every header under src/ and include/; comments may name a hook, declarations may not.
check_test_hooks() {
  local folder file line number text name
  for folder in src include; do
    [ -d "$ROOT/$folder" ] || continue
    while IFS= read -r -d '' file; do
      while IFS= read -r line; do
        number="${line%%:*}"
        text="${line#*:}"
        text="${text%%//*}"
        if [[ "$text" =~ ([A-Za-z_][A-Za-z0-9_]*ForTesting)([^A-Za-z0-9_]|$) ]]; then
          name="${BASH_REMATCH[1]}"
          echo "${file#"$ROOT"/}:$number: declares $name, a test-only hook; production headers carry none (tests/support/WrenfoldProbe.h reaches internals)" >&2
          status=1
        fi
      done < <(grep -nE 'ForTesting' "$file" || true)
    done < <(find "$ROOT/$folder" -type f \( -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
  done
}

check_climbing
check_test_hooks
check tools "the headers under include/" own public sdk system
check platform "platform headers and the plug-in SDK" own platform sdk system
check plugins "the plug-in SDK" own sdk system
exit "$status"
