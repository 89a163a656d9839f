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
import json, os, shutil, ssl, statistics, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zelmor")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""  # "https", "startup" or "version": that part alone
CALLS = 50
DELAY = 0.1
CONNECTIONS = set()  # client addresses seen by the fake: one per connection

SERVICES = [{"id": "s1", "name": "web", "slug": "web", "status": "running", "url": "https://web.example"}]
DETAIL = {"id": "s1", "name": "web", "slug": "web", "status": "running", "url": "https://web.example",
          "env": {"NODE_ENV": "production"}}


class Fake(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as a real platform's front end

    def log_message(self, *a):
        pass

    def do_GET(self):
        CONNECTIONS.add(self.client_address)
        time.sleep(DELAY)
        body = {"/api/services": SERVICES, "/api/services/s1": DETAIL,
                "/api/services/s1/stats": {"cpu_percent": 1.5}}.get(self.path)
        data = json.dumps(body if body is not None else {"error": "not found"}).encode()
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    request_queue_size = 256
    daemon_threads = True


def spawn_wait(argv, env, stdin_data=None):
    """Runs argv to its end; returns (wall seconds, user+system CPU seconds)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin_data else subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin_data:
        p.stdin.write(stdin_data); p.stdin.close()
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return time.perf_counter() - t0, ru.ru_utime + ru.ru_stime


class Session:
    """One `zelmor mcp` process; answers collected by id with their arrival time."""

    def __init__(self, env):
        self.t0 = time.perf_counter()
        self.p = subprocess.Popen([BIN, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.answers, self.cv = {}, threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            msg = json.loads(line)
            with self.cv:
                self.answers[msg.get("id")] = (time.perf_counter(), msg)
                self.cv.notify_all()

    def send(self, *msgs):
        self.p.stdin.write(b"".join((json.dumps(m) + "\n").encode() for m in msgs)); self.p.stdin.flush()

    def wait(self, ids):
        with self.cv:
            self.cv.wait_for(lambda: all(i in self.answers for i in ids), timeout=60)
        return max(self.answers[i][0] for i in ids)

    def close(self):
        """Ends the process; returns its CPU time in all."""
        self.p.stdin.close()
        _, _, ru = os.wait4(self.p.pid, 0)
        return ru.ru_utime + ru.ru_stime


INIT = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
        "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}}
INITIALIZED = {"jsonrpc": "2.0", "method": "notifications/initialized"}
LIST = {"jsonrpc": "2.0", "id": 1, "method": "tools/list"}


def https_rounds(base_env, tmp):
    cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=zelmor bench", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv = Server(("127.0.0.1", 0), Fake)
    # Handshakes happen on the handler threads, not one after another in the accept loop.
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    env = dict(base_env, ZELMOR_API=f"https://127.0.0.1:{srv.server_port}", SSL_CERT_FILE=cert)

    print(f"## https: {CALLS} concurrent zelmor_get_service calls, 3 requests of {DELAY*1000:.0f} ms each "
          f"(floor {3*DELAY*1000:.0f} ms)")
    print("| round | wall | wall / floor | CPU of zelmor in all | connections for 150 requests | errors |")
    print("|---|---|---|---|---|---|")
    walls, cpus = [], []
    for r in range(ROUNDS):
        CONNECTIONS.clear()
        s = Session(env)
        s.send(INIT, INITIALIZED, LIST)
        s.wait([1])
        ids = list(range(100, 100 + CALLS))
        t1 = time.perf_counter()
        s.send(*({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                  "params": {"name": "zelmor_get_service", "arguments": {"service": "web"}}} for i in ids))
        wall = s.wait(ids) - t1
        errors = sum(1 for i in ids if i not in s.answers or "error" in s.answers[i][1]
                     or s.answers[i][1]["result"].get("isError"))
        cpu = s.close()
        walls.append(wall); cpus.append(cpu)
        print(f"| {r+1} | {wall*1000:.0f} ms | {wall/(3*DELAY):.2f} | {cpu:.2f} s | {len(CONNECTIONS)} | {errors} |")
    print(f"median wall {statistics.median(walls)*1000:.0f} ms ({statistics.median(walls)/(3*DELAY):.2f} x floor), "
          f"median CPU {statistics.median(cpus):.2f} s\n")
    srv.shutdown()


def startup_rounds(env):
    runs = ROUNDS * 10
    lists, versions = [], []
    for _ in range(runs):
        s = Session(env)
        s.send(INIT, INITIALIZED, LIST)
        lists.append(s.wait([1]) - s.t0)
        s.close()
        versions.append(spawn_wait([BIN, "--version"], env)[0])
    ml, mv = statistics.median(lists), statistics.median(versions)
    print(f"## start-up: `zelmor mcp` to the tools/list answer vs a whole `zelmor --version` ({runs} runs each, alternating)")
    print(f"tools/list answered after {ml*1000:.2f} ms (min {min(lists)*1000:.2f}), "
          f"--version {mv*1000:.2f} ms (min {min(versions)*1000:.2f}); ratio of medians {ml/mv:.2f}\n")


def version_rounds(env):
    runs = ROUNDS * 10
    zel, true, zcpu = [], [], []
    for _ in range(runs):
        w, c = spawn_wait([BIN, "--version"], env)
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
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp, ZELMOR_TOKEN="bench", no_proxy="127.0.0.1,localhost",
               ZELMOR_API="http://127.0.0.1:9")
    for k in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
        env.pop(k, None)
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
