#!/usr/bin/env python3
"""Times `zelmor mcp`: start-up to the answer of tools/list, and 50 concurrent
zelmor_get_service calls against a local fake platform that answers every request after
100 ms. Prints the figures and the server's peak resident memory.

    python3 bench/mcp_bench.py [build/zelmor] [CALLS]
"""
import os, shutil, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_session import FakePlatform, Session, bench_env, get_service_call  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/zelmor"
CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
DELAY = 0.1


def main():
    fake = FakePlatform(DELAY)
    home = tempfile.mkdtemp()
    try:
        s = Session(BIN, bench_env(home, fake.url))
        listed = s.start()
        ntools = len(s.answers[1][1]["result"]["tools"])

        ids = list(range(100, 100 + CALLS))
        t1 = time.perf_counter()
        s.send(*(get_service_call(i) for i in ids))
        total = s.wait(ids) - t1
        errors = s.failed(ids)
        _, peak = s.close()
        print(f"start-up to tools/list answer: {listed*1000:.1f} ms ({ntools} tools)")
        print(f"{CALLS} concurrent zelmor_get_service calls (3 requests of {DELAY*1000:.0f} ms each): "
              f"{total:.2f} s, {errors} errors (serial would take {CALLS*3*DELAY:.0f} s)")
        print(f"peak resident memory of the server: {peak/1024:.1f} MiB")
    finally:
        fake.shutdown()
        shutil.rmtree(home, ignore_errors=True)


main()
