"""What the agent-server benchmarks share: a local fake platform that answers every request
after a fixed delay (plain HTTP or TLS, counting the connections it sees), one `zelmor mcp`
session driven over its stdio, and the messages they send.

Imported by mcp_bench.py and net_bench.py (both put this folder on sys.path first).
"""
import json, multiprocessing, os, ssl, subprocess, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SERVICES = [{"id": "s1", "name": "web", "slug": "web", "status": "running", "url": "https://web.example"}]
DETAIL = {"id": "s1", "name": "web", "slug": "web", "status": "running", "url": "https://web.example",
          "env": {"NODE_ENV": "production"}}
ROUTES = {"/api/services": SERVICES, "/api/services/s1": DETAIL, "/api/services/s1/stats": {"cpu_percent": 1.5}}

INIT = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
        "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                   "clientInfo": {"name": "bench", "version": "1"}}}
INITIALIZED = {"jsonrpc": "2.0", "method": "notifications/initialized"}
LIST = {"jsonrpc": "2.0", "id": 1, "method": "tools/list"}


def get_service_call(call_id):
    """One zelmor_get_service call: three requests in turn (service list, service, stats)."""
    return {"jsonrpc": "2.0", "id": call_id, "method": "tools/call",
            "params": {"name": "zelmor_get_service", "arguments": {"service": "web"}}}


class _Server(ThreadingHTTPServer):
    request_queue_size = 256
    daemon_threads = True
    allow_reuse_port = True  # the fake's processes listen on one port; the kernel spreads connections


def _handler(delay, keep_alive, count):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1" if keep_alive else "HTTP/1.0"
        # The handler sends the head and the body in two writes; with Nagle's algorithm the body
        # waited for the client's delayed acknowledgement (40 ms) once a kept-alive connection
        # left TCP's quick-ack start, which no real platform's server would add.
        disable_nagle_algorithm = True

        def log_message(self, *a):
            pass

        def setup(self):
            super().setup()
            with count.get_lock():
                count.value += 1

        def do_GET(self):
            time.sleep(delay)
            body = ROUTES.get(self.path)
            data = json.dumps(body if body is not None else {"error": "not found"}).encode()
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Handler


def _serve(port, handler, cert, key):
    srv = _Server(("127.0.0.1", port), handler)
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        # Handshakes happen on the handler threads, not one after another in the accept loop.
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
    return srv


def _serve_child(port, handler, cert, key):
    _serve(port, handler, cert, key).serve_forever()


class FakePlatform:
    """Serves ROUTES on 127.0.0.1, every answer after `delay` seconds.

    keep_alive: HTTP/1.1 with persistent connections (else HTTP/1.0, one request each).
    cert, key: serve TLS with this certificate.
    processes: how many processes serve the port (a thread per connection in each); with one,
    the interpreter lock serialises every handshake and answer of the fake.
    connections(): how many connections were accepted since the last reset()."""

    def __init__(self, delay, keep_alive=False, cert=None, key=None, processes=1):
        ctx = multiprocessing.get_context("fork")
        self.count = ctx.Value("i", 0)
        handler = _handler(delay, keep_alive, self.count)
        self.srv = _serve(0, handler, cert, key)
        port = self.srv.server_port
        # Started before this process has any other thread, so that forking is safe.
        self.children = [ctx.Process(target=_serve_child, args=(port, handler, cert, key), daemon=True)
                         for _ in range(processes - 1)]
        for c in self.children:
            c.start()
        self.url = f"{'https' if cert else 'http'}://127.0.0.1:{port}"
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()

    def connections(self):
        return self.count.value

    def reset(self):
        with self.count.get_lock():
            self.count.value = 0

    def cpu_seconds(self):
        """User and system CPU time of the fake's child processes so far (0 with one process)."""
        total = 0.0
        for c in self.children:
            try:
                with open(f"/proc/{c.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            except OSError:
                pass
        return total

    def shutdown(self):
        self.srv.shutdown()
        for c in self.children:
            c.terminate()
            c.join()


def self_signed_cert(tmp):
    """A fresh certificate for 127.0.0.1 made with the openssl command: (cert path, key path)."""
    cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=zelmor bench", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def bench_env(home, api):
    """The environment of a zelmor under benchmark: a throw-away home, a token, the fake's URL,
    and no certificate settings inherited from the caller."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, ZELMOR_TOKEN="bench", ZELMOR_API=api,
               no_proxy="127.0.0.1,localhost")
    for k in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
        env.pop(k, None)
    return env


def spawn_wait(argv, env):
    """Runs argv to its end; returns (wall seconds, user+system CPU seconds, peak RSS KiB)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return time.perf_counter() - t0, ru.ru_utime + ru.ru_stime, ru.ru_maxrss


class Session:
    """One `zelmor mcp` process; answers collected by id with their arrival time
    (time.perf_counter, as `t0`, the moment the process was started)."""

    def __init__(self, binary, env):
        self.t0 = time.perf_counter()
        self.p = subprocess.Popen([binary, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.answers, self.cv = {}, threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            msg = json.loads(line)
            with self.cv:
                self.answers[msg.get("id")] = (time.perf_counter(), msg)
                self.cv.notify_all()

    def send(self, *msgs):
        self.p.stdin.write(b"".join((json.dumps(m) + "\n").encode() for m in msgs))
        self.p.stdin.flush()

    def start(self):
        """initialize, initialized and tools/list; returns the seconds from process start to the
        tools/list answer."""
        self.send(INIT, INITIALIZED, LIST)
        return self.wait([1]) - self.t0

    def wait(self, ids, timeout=60):
        """Waits for the answers to ids; returns the arrival time of the last one."""
        with self.cv:
            if not self.cv.wait_for(lambda: all(i in self.answers for i in ids), timeout=timeout):
                missing = [i for i in ids if i not in self.answers]
                raise TimeoutError(f"no answer to {len(missing)} requests within {timeout} s")
        return max(self.answers[i][0] for i in ids)

    def failed(self, ids):
        """How many of ids were answered with a protocol error or a tool error."""
        return sum(1 for i in ids if "error" in self.answers[i][1]
                   or self.answers[i][1].get("result", {}).get("isError"))

    def close(self):
        """Ends the process; returns (CPU seconds in all, peak RSS KiB)."""
        self.p.stdin.close()
        _, _, ru = os.wait4(self.p.pid, 0)
        return ru.ru_utime + ru.ru_stime, ru.ru_maxrss
