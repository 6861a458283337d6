#!/usr/bin/env python3
"""A loopback HTTP server for the sample-scene tests.

  sample_scene_server.py ROOT

Serves the files under ROOT, answers 404 for any other path, and sends
/slow/<anything> as 400000 bytes spread over about four seconds. Each request
path is appended to ROOT/requests.log, and the path of each slow answer sent
to its end to ROOT/finished.log. Listens on 127.0.0.1 on a free port and
prints that port as its first line."""
import http.server
import os
import sys
import time

ROOT = os.path.abspath(sys.argv[1])
SLOW_SIZE = 400000
SLOW_CHUNK = 2000


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/slow/"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(SLOW_SIZE))
            self.end_headers()
            try:
                for _ in range(SLOW_SIZE // SLOW_CHUNK):
                    self.wfile.write(b"\x37" * SLOW_CHUNK)
                    self.wfile.flush()
                    time.sleep(0.02)
            except (BrokenPipeError, ConnectionResetError):
                return
            with open(os.path.join(ROOT, "finished.log"), "a") as log:
                log.write(self.path + "\n")
            return
        super().do_GET()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
