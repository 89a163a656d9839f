#!/usr/bin/env python3
"""Resident memory of an idle `zelmor mcp` after bursts of large replies.

A local fake platform answers zelmor_get_service with a service whose environment map holds
ENTRIES values of 4 KiB (about ENTRIES * 4 KiB of JSON); BURSTS times, CALLS such calls are sent
at once and all their answers awaited. After each burst, and once more after the last, the
server is left idle for IDLE seconds and its resident memory (VmRSS of /proc/PID/status) is
read. Prints the idle figure after each burst and the server's peak resident memory.

    python3 bench/mcp_idle_memory.py [ZELMOR_BINARY] [CALLS] [BURSTS] [ENTRIES]

Compare two builds by running it once with each binary.
"""
import os, shutil, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mcp_session  # noqa: E402
from mcp_session import FakePlatform, Session, bench_env, get_service_call  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/zelmor"
CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 32
BURSTS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
ENTRIES = int(sys.argv[4]) if len(sys.argv) > 4 else 1500
IDLE = 2.0


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    value = "x" * 4096
    detail = dict(mcp_session.DETAIL, env={f"VAR_{i:05d}": value for i in range(ENTRIES)})
    mcp_session.ROUTES["/api/services/s1"] = detail
    fake = FakePlatform(0.0, keep_alive=True)
    home = tempfile.mkdtemp()
    try:
        s = Session(BIN, bench_env(home, fake.url))
        s.start()
        time.sleep(IDLE)
        print(f"idle after start-up: {resident_kib(s.p.pid)/1024:.1f} MiB")
        next_id = 100
        for burst in range(1, BURSTS + 1):
            ids = list(range(next_id, next_id + CALLS))
            next_id += CALLS
            t1 = time.perf_counter()
            s.send(*(get_service_call(i) for i in ids))
            s.wait(ids, timeout=600)
            took = time.perf_counter() - t1
            errors = s.failed(ids)
            size = max(len(str(s.answers[i][1])) for i in ids)
            for i in ids:  # the answers are not kept by this process
                s.answers[i] = (s.answers[i][0], {})
            time.sleep(IDLE)
            print(f"burst {burst}: {CALLS} calls, replies of {size/1048576:.1f} MiB, {took:.2f} s, "
                  f"{errors} errors; idle after it: {resident_kib(s.p.pid)/1024:.1f} MiB")
        _, peak = s.close()
        print(f"peak resident memory of the server: {peak/1024:.1f} MiB")
    finally:
        fake.shutdown()
        shutil.rmtree(home, ignore_errors=True)


main()
