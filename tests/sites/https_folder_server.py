#!/usr/bin/env python3
"""Serves one folder over HTTPS on 127.0.0.1 for the online-site tests.

usage: https_folder_server.py ROOT CERT KEY
Prints the chosen port on the first line, then serves until stdin closes.
Files of ROOT appear under /palvo-releases/api-sites/; anything else is 404.
"""
import functools
import http.server
import ssl
import sys
import threading

PREFIX = "/palvo-releases/api-sites/"


class Handler(http.server.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        path = path.split("?", 1)[0]
        if not path.startswith(PREFIX):
            return "/nonexistent"
        return super().translate_path("/" + path[len(PREFIX):])

    def log_message(self, *args):
        pass


def main():
    root, cert, key = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    # Clients that stop reading at a size limit are expected, not errors.
    server.handle_error = lambda *args: None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
