#!/usr/bin/env python3
"""A fake HTTPS service on 127.0.0.1 for the tests.

usage: https_fake_server.py [--folder PREFIX] ROOT CERT KEY
Prints the chosen port on the first line, then serves until stdin closes.

With --folder PREFIX, the files of ROOT appear under PREFIX; anything else
is 404.

Without it, the routes of the update service; every request path is
appended to ROOT/requests.log.
  /files/NAME  the file ROOT/NAME
  /hold/NAME   creates ROOT/NAME.requested, waits for ROOT/NAME.release,
               then answers like /files/NAME
  /huge        announces 134217729 bytes and sends a few
  /padded      a manifest object after 2 MiB of blanks
  otherwise    404 Not Found
"""
import argparse
import functools
import http.server
import os
import ssl
import sys
import threading
import time


class FolderHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, prefix, **kwargs):
        self.prefix = prefix
        super().__init__(*args, **kwargs)

    def translate_path(self, path):
        path = path.split("?", 1)[0]
        if not path.startswith(self.prefix):
            return "/nonexistent"
        return super().translate_path("/" + path[len(self.prefix):])

    def log_message(self, *args):
        pass


class UpdateHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, root, **kwargs):
        self.root = root
        super().__init__(*args, **kwargs)

    def log_message(self, *args):
        pass

    def send_file(self, name):
        path = os.path.join(self.root, name)
        if not os.path.isfile(path):
            return self.not_found()
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def not_found(self):
        self.send_response(404, "Not Found")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        with open(os.path.join(self.root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/files/"):
            return self.send_file(self.path[len("/files/"):])
        if self.path.startswith("/hold/"):
            name = self.path[len("/hold/"):]
            open(os.path.join(self.root, name + ".requested"), "w").close()
            release = os.path.join(self.root, name + ".release")
            deadline = time.time() + 60
            while not os.path.exists(release) and time.time() < deadline:
                time.sleep(0.01)
            return self.send_file(name)
        if self.path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", "134217729")
            self.end_headers()
            self.wfile.write(b"x" * 1024)
            self.close_connection = True
            return
        if self.path == "/padded":
            data = b" " * (2 << 20) + b"{}"
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        return self.not_found()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", metavar="PREFIX")
    parser.add_argument("root")
    parser.add_argument("cert")
    parser.add_argument("key")
    args = parser.parse_args()
    if args.folder is not None:
        handler = functools.partial(FolderHandler, prefix=args.folder, directory=args.root)
    else:
        handler = functools.partial(UpdateHandler, root=args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    # Clients that stop reading at a size limit are expected, not errors.
    server.handle_error = lambda *args: None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
