#!/bin/sh
# Wall time of `Zadadizu --hook claude` relaying a non-waiting event to a listening
# socket, against a minimal C client making the same connect and write.
#   bench/hook-relay.sh [path/to/zadadizu]   (default: build/release/bin/zadadizu)
# Uses hyperfine when installed, else a timed loop.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zadadizu=${1:-$root/build/release/bin/zadadizu}
[ -x "$zadadizu" ] || { echo "no executable at $zadadizu (build with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }

work=$(mktemp -d)
listener=
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
chmod 700 "$work"
cc -O2 -o "$work/minimal" "$here/minimal_hook_client.c"
payload="$root/tests/fixtures/hooks/claude/bash-PostToolUse.json"

"$work/minimal" listen "$work/hooks.sock" &
listener=$!
while [ ! -S "$work/hooks.sock" ]; do sleep 0.05; done

relay="VEVIVA_HOME=$work $zadadizu --hook claude < $payload"
floor="$work/minimal send $work/hooks.sock < $payload"
runs=${RUNS:-300}
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --warmup 20 --runs "$runs" --export-markdown "$work/result.md" \
        -n relay "sh -c '$relay'" -n minimal "sh -c '$floor'"
    cat "$work/result.md"
else
    for name in relay floor; do
        eval "command=\$$name"
        start=$(date +%s%N)
        i=0
        while [ $i -lt "$runs" ]; do sh -c "$command"; i=$((i + 1)); done
        end=$(date +%s%N)
        echo "$name: $(( (end - start) / runs / 1000 )) µs per run"
    done
fi
