#!/bin/sh
# The layering rule, checked on the sources:
# - Platform knows nothing of the core or the application; the core knows nothing of Qt or the
#   application; nothing but the application and its Qt backends includes Qt.
# - Every folder has a rank in the order docs/ARCHITECTURE.md lists ("One order of folders");
#   a file includes headers of its own folder and of folders ranked below it, never above.
#   The few upward lines that still exist are named below, each until its target moves.
# - The type index of docs/ARCHITECTURE.md is the one scripts/type-index makes from the tree.
#
#   tests/check-layering.sh [ROOT]              checks the tree at ROOT (the checkout by default)
#   tests/check-layering.sh --self-test [ROOT]  shows that the check fails on a deliberate
#                                               upward include and on a stale type index
here=$(cd "$(dirname "$0")" && pwd)

# Upward include lines that exist today ("file header"), each to be removed by moving its
# target down (or the including code up); a new upward line fails, and so does a line here
# that no longer exists.
allowed_upward=''

check_tree() {
  root=$1
  fail=0
  check() {
    hits=$(grep -rnE "$2" "$root/$1" --include='*.h' --include='*.cpp' 2>/dev/null)
    if [ -n "$hits" ]; then echo "$1 must not match $2:"; echo "$hits"; fail=1; fi
  }
  check Platform '#include *[<"](VevivaCore|ZizediZezi|PlatformQt)/|#include *<Q'
  check VevivaCore '#include *[<"](ZizediZezi|PlatformQt)/|#include *<Q[A-Za-z]'
  check PlatformQt '#include *[<"](VevivaCore|ZizediZezi)/'
  # The entry must stay Qt-free: only the application library loads Qt.
  if grep -nE '#include *<Q|#include *"ZizediZezi/(ZizediZeziApp|EditingMenu)' "$root/Entry/VevivaMain.cpp"; then
    echo "Entry/VevivaMain.cpp must not include Qt"; fail=1
  fi
  # The core's sources live in domain folders, never flat beside them.
  flat=$(find "$root/VevivaCore" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \))
  if [ -n "$flat" ]; then echo "VevivaCore sources belong in a domain folder:"; echo "$flat"; fail=1; fi

  # The order of folders, lowest first, as the architecture notes list it.
  order=$(sed -n '/<!-- folder order: lowest first -->/,/<!-- end of folder order -->/p' "$root/docs/ARCHITECTURE.md" |
    sed -n 's/^[0-9][0-9]*\. `\([^`]*\)`.*/\1/p')
  if [ -z "$order" ]; then echo "docs/ARCHITECTURE.md lists no order of folders"; fail=1; fi
  folders=$(cd "$root" && find Platform PlatformQt VevivaCore ZizediZezi -type f \( -name '*.h' -o -name '*.cpp' \) |
    sed 's|/[^/]*$||' | sort -u)
  includes=$(cd "$root" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(Platform|PlatformQt|VevivaCore|ZizediZezi)/' \
    Platform PlatformQt VevivaCore ZizediZezi --include='*.h' --include='*.cpp')
  verdict=$(printf '%s\n' "$includes" | awk -v order="$order" -v folders="$folders" -v allowed="$allowed_upward" '
    function folder(path) { sub(/\/[^\/]*$/, "", path); return path }
    BEGIN {
      n = split(order, list, "\n")
      for (i = 1; i <= n; i++) if (list[i] != "") rank[list[i]] = i
      m = split(folders, present, "\n")
      for (i = 1; i <= m; i++)
        if (present[i] != "" && !(present[i] in rank)) { print "no rank for folder " present[i] " in docs/ARCHITECTURE.md"; bad = 1 }
      k = split(allowed, lines, "\n")
      for (i = 1; i <= k; i++) if (lines[i] != "") { allow[lines[i]] = 1; unused[lines[i]] = 1 }
    }
    $0 != "" {
      file = $0; sub(/:.*/, "", file)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      from = folder(file); to = folder(header)
      if (from == to) next
      if (!(to in rank)) { print $0 ": no rank for folder " to; bad = 1; next }
      if (rank[to] <= rank[from]) next
      key = file " " header
      if (key in allow) { delete unused[key]; next }
      print $0 ": " to " is ranked above " from; bad = 1
    }
    END {
      for (key in unused) { print "allowed upward include no longer there (remove it from the list): " key; bad = 1 }
      exit bad
    }')
  if [ -n "$verdict" ]; then echo "$verdict"; fail=1; fi

  if ! python3 "$root/scripts/type-index" "$root" --check; then fail=1; fi
  return $fail
}

self_test() {
  root=$1
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  for part in Entry Platform PlatformQt VevivaCore ZizediZezi docs scripts; do cp -R "$root/$part" "$copy/"; done
  status=0
  if ! out=$(check_tree "$copy"); then echo "the tree as it is does not pass:"; echo "$out"; status=1; fi
  # A support header that reaches up into the phone's model.
  printf '#pragma once\n#include "VevivaCore/Remote/Model/RazuvuVuzi.h"\n' > "$copy/VevivaCore/Support/Upward.h"
  if out=$(check_tree "$copy"); then
    echo "an upward include passed"; status=1
  elif ! printf '%s\n' "$out" | grep -q 'VevivaCore/Support/Upward.h:2:.*VevivaCore/Remote/Model is ranked above VevivaCore/Support'; then
    echo "an upward include failed without naming itself:"; echo "$out"; status=1
  fi
  rm "$copy/VevivaCore/Support/Upward.h"
  # A kit widget that reaches up into a feature folder of the application.
  printf '#pragma once\n#include "ZizediZezi/Settings/PhonePane.h"\n' > "$copy/ZizediZezi/Kit/Upward.h"
  if out=$(check_tree "$copy"); then
    echo "an upward include in the application passed"; status=1
  elif ! printf '%s\n' "$out" | grep -q 'ZizediZezi/Kit/Upward.h:2:.*ZizediZezi/Settings is ranked above ZizediZezi/Kit'; then
    echo "an upward include in the application failed without naming itself:"; echo "$out"; status=1
  fi
  rm "$copy/ZizediZezi/Kit/Upward.h"
  # A type the index does not hold yet.
  printf '#pragma once\nnamespace veviva {\nstruct NotInTheIndex {};\n}\n' > "$copy/VevivaCore/Support/NotInTheIndex.h"
  if out=$(check_tree "$copy" 2>&1); then
    echo "a stale type index passed"; status=1
  elif ! printf '%s\n' "$out" | grep -q 'type index is not current'; then
    echo "a stale type index failed for another reason:"; echo "$out"; status=1
  fi
  [ $status -eq 0 ] && echo "layering self-test ok"
  return $status
}

if [ "$1" = "--self-test" ]; then
  self_test "${2:-$here/..}"
  exit $?
fi
root=${1:-$here/..}
if check_tree "$root"; then echo "layering ok"; exit 0; fi
exit 1
