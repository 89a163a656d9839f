#!/usr/bin/env python3
"""Times the transport and the start-up of zelmor against named comparisons, in one run.

    python3 bench/net_bench.py [build/zelmor] [ROUNDS] [https|startup|version]

1. https: `zelmor mcp` against a local TLS fake platform (a fresh self-signed certificate made
   with the openssl command, handed over through SSL_CERT_FILE) that answers every request after
   100 ms over keep-alive HTTP/1.1. 50 `zelmor_get_service` calls are sent at once; each makes
   three requests in turn, so 300 ms is the floor. Reports the wall time until the last answer
   against that floor and the server process's CPU time in all (wait4 rusage), per round.
2. start-up: the time from starting `zelmor mcp` to its tools/list answer against the time of a
   whole `zelmor --version`, alternating the two, ROUNDS x 10 runs each; medians and their ratio.
3. `zelmor --version` against /bin/true, alternating, the same number of runs; and whether
   `--version` opens the TLS library's configuration or the CA bundle (strace, when present).
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_session import (FakePlatform, Session, bench_env, get_service_call,  # noqa: E402
                         self_signed_cert, spawn_wait)

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zelmor")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""  # "https", "startup" or "version": that part alone
CALLS = 50
DELAY = 0.1
# Processes of the HTTPS fake platform: with one, Python's interpreter lock serialises its 50
# handshakes and 150 answers, and on a busy machine that alone can exceed the 1.5 x floor.
FAKE_PROCESSES = int(os.environ.get("NET_BENCH_FAKE_PROCESSES", "4"))


def https_rounds(base_env, tmp):
    cert, key = self_signed_cert(tmp)
    fake = FakePlatform(DELAY, keep_alive=True, cert=cert, key=key, processes=FAKE_PROCESSES)
    env = dict(base_env, ZELMOR_API=fake.url, SSL_CERT_FILE=cert)

    print(f"## https: {CALLS} concurrent zelmor_get_service calls, 3 requests of {DELAY*1000:.0f} ms each "
          f"(floor {3*DELAY*1000:.0f} ms), fake platform in {FAKE_PROCESSES} processes")
    # The last column is the CPU time of the fake platform's processes over the calls (with this
    # Python process, which also reads zelmor's answers).
    print("| round | wall | wall / floor | CPU of zelmor in all | connections for 150 requests | errors "
          "| CPU of the fake |")
    print("|---|---|---|---|---|---|---|")
    def one_round():
        fake.reset()
        s = Session(BIN, env)
        s.start()
        ids = list(range(100, 100 + CALLS))
        t1, c1 = time.perf_counter(), time.process_time() + fake.cpu_seconds()
        s.send(*(get_service_call(i) for i in ids))
        wall = s.wait(ids) - t1
        fake_cpu = time.process_time() + fake.cpu_seconds() - c1
        errors = s.failed(ids)
        cpu, _ = s.close()
        return wall, cpu, fake_cpu, errors

    walls, cpus = [], []
    try:
        # One round left out of the figures: the fake's processes load parts of Python's HTTP
        # and TLS code on their first requests, which took about 0.4 s of their CPU and showed
        # as a slower first round whichever zelmor was measured.
        one_round()
        for r in range(ROUNDS):
            wall, cpu, fake_cpu, errors = one_round()
            walls.append(wall); cpus.append(cpu)
            print(f"| {r+1} | {wall*1000:.0f} ms | {wall/(3*DELAY):.2f} | {cpu:.2f} s | {fake.connections()} "
                  f"| {errors} | {fake_cpu:.2f} s |")
    finally:
        fake.shutdown()
    print(f"median wall {statistics.median(walls)*1000:.0f} ms ({statistics.median(walls)/(3*DELAY):.2f} x floor), "
          f"best {min(walls)*1000:.0f} ms ({min(walls)/(3*DELAY):.2f} x), median CPU {statistics.median(cpus):.2f} s\n")


def startup_rounds(env):
    runs = ROUNDS * 10
    lists, versions, lcpu, vcpu = [], [], [], []
    for _ in range(runs):
        s = Session(BIN, env)
        lists.append(s.start())
        lcpu.append(s.close()[0])
        w, c, _ = spawn_wait([BIN, "--version"], env)
        versions.append(w); vcpu.append(c)
    ml, mv = statistics.median(lists), statistics.median(versions)
    print(f"## start-up: `zelmor mcp` to the tools/list answer vs a whole `zelmor --version` ({runs} runs each, alternating)")
    print(f"tools/list answered after {ml*1000:.2f} ms (min {min(lists)*1000:.2f}, "
          f"CPU of the session {statistics.median(lcpu)*1000:.2f} ms), "
          f"--version {mv*1000:.2f} ms (min {min(versions)*1000:.2f}, CPU {statistics.median(vcpu)*1000:.2f} ms); "
          f"ratio of medians {ml/mv:.2f}, of minima {min(lists)/min(versions):.2f}\n")


def version_rounds(env):
    runs = ROUNDS * 10
    zel, true, zcpu = [], [], []
    for _ in range(runs):
        w, c, _ = spawn_wait([BIN, "--version"], env)
        zel.append(w); zcpu.append(c)
        true.append(spawn_wait(["/bin/true"], env)[0])
    mz, mt = statistics.median(zel), statistics.median(true)
    print(f"## `zelmor --version` vs /bin/true ({runs} runs each, alternating)")
    print(f"--version {mz*1000:.2f} ms (CPU {statistics.median(zcpu)*1000:.2f} ms), /bin/true {mt*1000:.2f} ms; "
          f"ratio of medians {mz/mt:.2f}")
    if shutil.which("strace"):
        out = subprocess.run(["strace", "-f", "-e", "trace=openat,open", BIN, "--version"], env=env,
                             capture_output=True, text=True).stderr
        opened = [l for l in out.splitlines() if "openat(" in l and "ENOENT" not in l]
        tls = [l for l in opened if "openssl.cnf" in l or "ca-certificates" in l or "/etc/ssl" in l]
        print(f"strace: --version opens {len(opened)} files; TLS configuration or CA files among them: "
              f"{len(tls)}" + "".join("\n  " + l for l in tls))
    print()


def main():
    tmp = tempfile.mkdtemp()
    # Nothing listens on port 9: start-up and --version never reach the platform.
    env = bench_env(tmp, "http://127.0.0.1:9")
    try:
        if ONLY in ("", "https"):
            https_rounds(env, tmp)
        if ONLY in ("", "startup"):
            startup_rounds(env)
        if ONLY in ("", "version"):
            version_rounds(env)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


main()
