"""A web server on the loopback for the window test: serves foreign.html (a page of
another origin) and logs the path of every request, one a line, to <folder>/requests.
Writes its port to <folder>/port and runs until it is stopped."""
import http.server
import sys

folder = sys.argv[1]
FOREIGN = b"<!doctype html><title>elsewhere</title><p>A page of another origin.</p>"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(f"{folder}/requests", "a") as log:
            log.write(self.path + "\n")
        body = FOREIGN if self.path == "/foreign.html" else b"reached"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(f"{folder}/port.tmp", "w") as f:
    f.write(str(server.server_port))
import os
os.replace(f"{folder}/port.tmp", f"{folder}/port")
server.serve_forever()
