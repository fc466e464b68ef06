#!/usr/bin/python3
"""An update feed for tests: HTTPS on 127.0.0.1 with the cloud stand-in's test CA.

Usage: update_feed_standin.py <folder> <folder of cloud_standin.py>
Writes <folder>/ca.pem and prints one line {"port": N}; serves GET /<name> from the file
<folder>/files/<name> (404 when it is missing), or answers the status written in
<folder>/files/<name>.status with no body; ends at the end of its standard input.
"""
import http.server
import json
import os
import ssl
import sys
import threading


def main(folder, standin_dir):
    sys.path.insert(0, standin_dir)
    from cloud_standin import make_certificates

    cert, key = make_certificates(folder)
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            name = os.path.basename(self.path.split("?")[0])
            path = os.path.join(files, name)
            if os.path.isfile(path + ".status"):
                with open(path + ".status") as f:
                    status = int(f.read().strip())
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if not name or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for _ in sys.stdin:
        pass
    server.shutdown()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
