#!/usr/bin/env bash
# check-linkage.sh <wrenfold-probe> <libwrenfold.so>
# What a process of the library loads and resolves at start: of our own libraries only libwrenfold
# and the plug-in runtime, and of libwrenfold's symbols only the names include/ reaches (the public
# namespaces), not the internals, the standard library's or Boost's instantiations.
set -euo pipefail
probe="$1" library="$2"
ours="$(dirname "$(readlink -f "$library")")"
status=0

loaded="$(ldd "$probe" | awk -v dir="$ours/" 'index($3, dir) == 1 { print $1 }' | sort | tr '\n' ' ')"
if [ "$loaded" != "libwf_pluginrt.so libwrenfold.so " ]; then
  echo "wrenfold-probe loads these libraries of ours: $loaded(expected libwrenfold.so and libwf_pluginrt.so)"
  status=1
fi

public='^((typeinfo|typeinfo name|vtable|VTT|construction vtable|guard variable) for )?(Wrenfold|Ost|Kiln|zepcore|zepmediatypes|CL)::'
stray="$(nm -D --defined-only "$library" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | c++filt |
  grep -Ev "$public" || true)"
if [ -n "$stray" ]; then
  echo "libwrenfold.so exports names outside its public namespaces ($(wc -l <<<"$stray") of them), such as:"
  head -10 <<<"$stray"
  status=1
fi
exit $status
