#!/bin/sh
# The package lists (scripts/packages/): what ./scripts/run installs (build.txt and run.txt)
# brings none of the tests' tools, neither named nor pulled in as a dependency, and no package
# stands in two lists.
#
#   tests/check-packages.sh [LISTS]              checks the lists in LISTS (scripts/packages)
#   tests/check-packages.sh --self-test [LISTS]  shows the check failing on a test tool put
#                                                into the run list, and on a run package that
#                                                pulls one in
here=$(cd "$(dirname "$0")" && pwd)

# Test tools that the build's own packages pull in anyway (python3 and gdbus through GLib's
# development files, software GL through Qt's, openssl through the certificates).
pulled_by_build='libgl1-mesa-dri libglib2.0-bin openssl python3'

# Of a line of alternatives ("a | b"), the first: the one that is installed when none is.
names() { grep -hvE '^[[:space:]]*(#|$)' "$@" | sed 's/[[:space:]]*|.*$//; s/[[:space:]]*$//' | sort; }

check() {
    folder=$1
    status=0
    twice=$(names "$folder/build.txt" "$folder/run.txt" "$folder/test.txt" | uniq -d)
    if [ -n "$twice" ]; then
        echo "In more than one list: $twice"
        status=1
    fi
    # Everything the run path installs: its packages and what they depend on (not recommend).
    closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
                --no-replaces --no-enhances $(names "$folder/build.txt" "$folder/run.txt") | grep -v '^ ' | sort -u) || {
        echo "apt-cache cannot resolve the build and run lists"
        return 1
    }
    for package in $(names "$folder/test.txt"); do
        case " $pulled_by_build " in *" $package "*) continue ;; esac
        if printf '%s\n' "$closure" | grep -qxF "$package"; then
            echo "The run path installs the test tool $package"
            status=1
        fi
    done
    return $status
}

if [ "$1" = "--self-test" ]; then
    lists=${2:-$here/../scripts/packages}
    scratch=$(mktemp -d) || exit 1
    trap 'rm -rf "$scratch"' EXIT
    # A test tool named in the run list; a compositor moved there, which pulls in Xwayland.
    for case in "xvfb:xvfb" "kwin-wayland:xwayland"; do
        added=${case%%:*} refused=${case#*:}
        # A package moved from the test list leaves it; one named twice stays in both.
        if [ "$added" = "$refused" ]; then cp "$lists/test.txt" "$scratch/"
        else grep -vxF "$added" "$lists/test.txt" > "$scratch/test.txt"; fi
        cp "$lists/build.txt" "$scratch/" && cp "$lists/run.txt" "$scratch/" || exit 1
        echo "$added" >> "$scratch/run.txt"
        if check "$scratch" > "$scratch/out"; then
            echo "$added in the run list passed the check"
            exit 1
        fi
        grep -q "test tool $refused\$" "$scratch/out" || { cat "$scratch/out"; exit 1; }
    done
    echo "The check refuses a test tool in the run list, named or pulled in"
    exit 0
fi

check "${1:-$here/../scripts/packages}" && echo "The run path installs no test tool"
