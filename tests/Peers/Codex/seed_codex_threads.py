#!/usr/bin/env python3
"""Fills a private Codex home with finished threads (Codex's own state database schema from
the test fixtures, one rollout file each), ending within the last minutes, so the running
program lists them. Usage: seed_codex_threads.py CODEX_HOME FIXTURES COUNT CWD"""
import os
import re
import sqlite3
import sys
import time

home, fixtures, count, cwd = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
template_name = "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl"
recorded = "01a26e73-c687-77c3-bf9b-1d6c99d1bd95"
with open(os.path.join(fixtures, template_name)) as f:
    template = f.read()

os.makedirs(home, exist_ok=True)
state = sqlite3.connect(os.path.join(home, "state_5.sqlite"))
with open(os.path.join(fixtures, "state_5.sql")) as f:
    state.executescript(f.read())
now = int(time.time())
day = time.strftime("%Y/%m/%d", time.gmtime(now))
for i in range(count):
    thread = "%08x-1475-79c0-860a-%012d" % (0x01a26ecd, i)
    last = now - 30 * (i + 1)
    folder = os.path.join(home, "sessions", day)
    os.makedirs(folder, exist_ok=True)
    rollout = os.path.join(folder, "rollout-%d-%s.jsonl" % (i, thread))
    # The recorded times moved to the thread's end, so the thread is recent to the program.
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(last))
    with open(rollout, "w") as f:
        f.write(re.sub(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+Z", stamp, template.replace(recorded, thread)))
    os.utime(rollout, (last, last))
    state.execute(
        "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title,"
        " sandbox_policy, approval_mode, first_user_message, preview, archived)"
        " VALUES (?,?,?,?,'cli','mock',?,?,'{}','on-request',?,'Done.',0)",
        (thread, rollout, last - 300, last, cwd, "Task %d" % i, "Task %d" % i))
state.commit()
state.close()
