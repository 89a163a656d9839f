#!/usr/bin/env python3
"""Times `zelmor mcp`: start-up to the answer of tools/list, and 50 concurrent
zelmor_get_service calls against a local fake platform that answers every request after
100 ms. Prints the figures and the server's peak resident memory.

    python3 bench/mcp_bench.py [build/zelmor] [CALLS]
"""
import json, os, resource, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/zelmor"
CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
DELAY = 0.1

SERVICES = [{"id": "s1", "name": "web", "slug": "web", "status": "running", "url": "https://web.example"}]
DETAIL = {"id": "s1", "name": "web", "slug": "web", "status": "running", "url": "https://web.example",
          "env": {"NODE_ENV": "production"}}


class Fake(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        time.sleep(DELAY)
        if self.path == "/api/services":
            body = SERVICES
        elif self.path == "/api/services/s1":
            body = DETAIL
        elif self.path == "/api/services/s1/stats":
            body = {"cpu_percent": 1.5}
        else:
            self.send_response(404); self.end_headers(); return
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    request_queue_size = 256
    daemon_threads = True


def main():
    srv = Server(("127.0.0.1", 0), Fake)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, ZELMOR_API=f"http://127.0.0.1:{srv.server_port}",
               ZELMOR_TOKEN="bench", no_proxy="127.0.0.1,localhost")
    t0 = time.monotonic()
    p = subprocess.Popen([BIN, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    answers, lock, cv = {}, threading.Lock(), threading.Condition(threading.Lock())

    def reader():
        for line in p.stdout:
            msg = json.loads(line)
            with cv:
                answers[msg.get("id")] = (time.monotonic(), msg)
                cv.notify_all()

    threading.Thread(target=reader, daemon=True).start()

    def send(obj):
        with lock:
            p.stdin.write((json.dumps(obj) + "\n").encode()); p.stdin.flush()

    def wait(ids):
        with cv:
            cv.wait_for(lambda: all(i in answers for i in ids), timeout=60)

    send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    wait([1])
    listed = answers[1][0] - t0
    ntools = len(answers[1][1]["result"]["tools"])

    t1 = time.monotonic()
    ids = list(range(100, 100 + CALLS))
    for i in ids:
        send({"jsonrpc": "2.0", "id": i, "method": "tools/call",
              "params": {"name": "zelmor_get_service", "arguments": {"service": "web"}}})
    wait(ids)
    total = max(answers[i][0] for i in ids) - t1
    errors = sum(1 for i in ids if answers[i][1].get("result", {}).get("isError") or "error" in answers[i][1])
    p.stdin.close(); p.wait()
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"start-up to tools/list answer: {listed*1000:.1f} ms ({ntools} tools)")
    print(f"{CALLS} concurrent zelmor_get_service calls (3 requests of {DELAY*1000:.0f} ms each): "
          f"{total:.2f} s, {errors} errors (serial would take {CALLS*3*DELAY:.0f} s)")
    print(f"peak resident memory of the server: {peak:.1f} MiB")
    srv.shutdown()


main()
