#!/bin/sh
# The layering rule and the type index, checked on the sources and their tests (the rule and
# its reading of includes are in scripts/layering).
#
#   tests/check-layering.sh [ROOT]              checks the tree at ROOT (the checkout by default)
#   tests/check-layering.sh --self-test [ROOT]  shows that the check refuses every kind of fault
#                                               it exists for, each planted in a copy of the tree
here=$(cd "$(dirname "$0")" && pwd)
if [ "$1" = "--self-test" ]; then
  exec python3 "$here/../scripts/layering" --self-test "${2:-$here/..}"
fi
exec python3 "$here/../scripts/layering" "${1:-$here/..}"
