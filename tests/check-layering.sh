#!/bin/sh
# Platform knows nothing of the core or the application; the core knows nothing of Qt
# or the application; nothing but the application and its Qt backends includes Qt.
root=${1:-.}
fail=0
check() {
  hits=$(grep -rnE "$2" "$root/$1" --include='*.h' --include='*.cpp' 2>/dev/null)
  if [ -n "$hits" ]; then echo "$1 must not match $2:"; echo "$hits"; fail=1; fi
}
check Platform '#include *[<"](VevivaCore|ZizediZezi|PlatformQt)/|#include *<Q'
check VevivaCore '#include *[<"](ZizediZezi|PlatformQt)/|#include *<Q[A-Za-z]'
check PlatformQt '#include *[<"](VevivaCore|ZizediZezi)/'
# The entry must stay Qt-free: only the application library loads Qt.
if grep -nE '#include *<Q|#include *"ZizediZezi/(ZizediZeziApp|EditingMenu)' "$root/ZizediZezi/VevivaMain.cpp"; then
  echo "ZizediZezi/VevivaMain.cpp must not include Qt"; fail=1
fi
# The core's sources live in domain folders, never flat beside them.
flat=$(find "$root/VevivaCore" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \))
if [ -n "$flat" ]; then echo "VevivaCore sources belong in a domain folder:"; echo "$flat"; fail=1; fi
[ $fail -eq 0 ] && echo "layering ok"
exit $fail
