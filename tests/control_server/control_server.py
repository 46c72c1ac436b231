#!/usr/bin/env python3
"""A VPN control server for tests: real HTTPS on loopback, programmed by the test.

Started as its own process. At start it makes a throw-away certificate authority and a server
certificate for 127.0.0.1 and localhost in a folder (--dir, or a temporary one removed at exit),
then listens on 127.0.0.1 with ports chosen by the system and prints one JSON line on stdout:

    {"https": PORT, "http": PORT, "admin": PORT, "proxy": PORT, "ca": "/path/ca.pem"}

- https: the control server. Every request, whatever its method and path, is recorded (method,
  path, headers in order, body) and answered with the answer programmed for its method and path.
- http: the same server in plain HTTP (as a path coordinator speaks), sharing answers and calls.
- admin: plain HTTP, for the test only:
    POST /answer   {"method": "GET", "path": "/v1/client/profile", <answer>}
                   appends an answer to that call's queue. Each call takes the first answer of its
                   queue; the last one left stays and answers every later call. A call with no
                   answer programmed gets 404 with an empty body.
    GET  /calls    the recorded calls, oldest first: [{"method", "path", "headers": [[name, value]],
                   "body", "body_base64"}] ("body" read as UTF-8 with replacement characters,
                   "body_base64" the exact bytes)
    GET  /proxy    the CONNECT targets the proxy was asked for, oldest first: ["127.0.0.1:PORT"]
    POST /reset    forgets every answer, call and CONNECT target; with {"answers": [{"method",
                   "path", <answer>}, ...]} these are programmed in the same step (in order, as
                   /answer would), so that a call arriving meanwhile finds the old answers or the
                   new ones, never the 404 of no answer.
- proxy: a CONNECT proxy that tunnels to loopback addresses only.

An answer: {"status": 200, "body": "text", "headers": {"Name": "value"}, "mode": "normal"}, every
member optional (status 200, empty body, Content-Type application/json); "body_base64" in place of
"body" gives bytes that need not be UTF-8. Modes:
    normal    the status, headers and body, with Content-Length.
    truncate  a Content-Length 100 bytes longer than the body, the body, then the connection closed.
    huge      "size" bytes of "x" as the body, with Content-Length, or chunked when "chunked" is true.
    never     the request is read and never answered; the connection stays open.
    close     the connection is closed without an answer.
    garbage   a line that is not HTTP, then the connection closed.
"""

import argparse
import warnings
import base64
import http.server
import ipaddress
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading


class Book:
    """What the test programmed and what the servers saw; shared by every thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {}
        self.calls = []
        self.connects = []

    def reset(self, programmed=()):
        """Forgets everything and programs `programmed` ((method, path, answer) triples) at once."""
        answers = {}
        for method, path, answer in programmed:
            answers.setdefault((method, path), []).append(answer)
        with self.lock:
            self.answers = answers
            self.calls.clear()
            self.connects.clear()

    def program(self, method, path, answer):
        with self.lock:
            self.answers.setdefault((method, path), []).append(answer)

    def take_answer(self, method, path):
        with self.lock:
            queue = self.answers.get((method, path))
            if not queue:
                return {"status": 404, "body": ""}
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def record(self, call):
        with self.lock:
            self.calls.append(call)

    def record_connect(self, target):
        with self.lock:
            self.connects.append(target)


BOOK = Book()
STOP = threading.Event()


def make_certificates(folder):
    """A CA and a server certificate signed by it; returns (ca, certificate, key) paths."""
    ca_key = os.path.join(folder, "ca.key")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    request = os.path.join(folder, "server.csr")
    certificate = os.path.join(folder, "server.pem")
    extensions = os.path.join(folder, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Vornik test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1")
    with open(extensions, "w") as out:
        out.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", certificate, "-days", "2", "-extfile", extensions)
    return ca, certificate, key


class Threaded(socketserver.ThreadingMixIn):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # Plain TCP binding: http.server would also look the host's name up, which is no use here.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        # The request target exactly as sent (http.server folds a leading "//" into "/").
        target = self.requestline.split(" ")[1]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        BOOK.record({
            "method": self.command,
            "path": target,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
            "body_base64": base64.b64encode(body).decode("ascii"),
        })
        self.answer(BOOK.take_answer(self.command, target))

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = handle_any

    def answer(self, answer):
        mode = answer.get("mode", "normal")
        self.close_connection = True
        if mode == "never":
            STOP.wait()
            return
        if mode == "close":
            return
        if mode == "garbage":
            self.wfile.write(b"this is not an HTTP answer\r\n\r\n")
            return
        status = int(answer.get("status", 200))
        headers = {"Content-Type": "application/json"}
        headers.update(answer.get("headers", {}))
        if "body_base64" in answer:
            body = base64.b64decode(answer["body_base64"])
        else:
            body = answer.get("body", "").encode("utf-8")
        self.send_response_only(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if mode == "huge":
            size = int(answer["size"])
            chunked = bool(answer.get("chunked", False))
            self.send_header("Transfer-Encoding" if chunked else "Content-Length",
                             "chunked" if chunked else str(size))
            self.end_headers()
            self.send_huge(size, chunked)
            return
        extra = 100 if mode == "truncate" else 0
        self.send_header("Content-Length", str(len(body) + extra))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def send_huge(self, size, chunked):
        piece = b"x" * 65536
        try:
            while size > 0:
                part = piece[:min(size, len(piece))]
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                else:
                    self.wfile.write(part)
                size -= len(part)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client gave up reading, as it should past its limit


class ControlServer(Threaded, http.server.HTTPServer):
    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), ControlHandler)
        self.context = context

    def finish_request(self, request, client_address):
        # The TLS handshake happens on the connection's own thread, so a client that never
        # completes it holds up no one else.
        try:
            request.settimeout(30)
            tls = self.context.wrap_socket(request, server_side=True)
            tls.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class PlainServer(Threaded, http.server.HTTPServer):
    pass


class AdminHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with BOOK.lock:
            if self.path == "/calls":
                value = list(BOOK.calls)
            elif self.path == "/proxy":
                value = list(BOOK.connects)
            else:
                value = None
        if value is None:
            self.reply(404, {"error": "no such admin path"})
        else:
            self.reply(200, value)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length > 0 else b""
        if self.path == "/reset":
            try:
                programmed = []
                for answer in json.loads(data or b"{}").get("answers", []):
                    programmed.append((answer.pop("method"), answer.pop("path"), answer))
            except (ValueError, KeyError, AttributeError) as fault:
                self.reply(400, {"error": str(fault)})
                return
            BOOK.reset(programmed)
            self.reply(200, {})
        elif self.path == "/answer":
            try:
                answer = json.loads(data)
                BOOK.program(answer.pop("method"), answer.pop("path"), answer)
            except (ValueError, KeyError, AttributeError) as fault:
                self.reply(400, {"error": str(fault)})
                return
            self.reply(200, {})
        else:
            self.reply(404, {"error": "no such admin path"})


class AdminServer(Threaded, http.server.HTTPServer):
    pass


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        head = []
        while True:
            line = self.rfile.readline(65536)
            if not line or line in (b"\r\n", b"\n"):
                break
            head.append(line.decode("latin-1").strip())
        if not head:
            return
        parts = head[0].split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = parts[1]
        host, _, port = target.rpartition(":")
        BOOK.record_connect(target)
        try:
            # Tests reach loopback only.
            if not ipaddress.ip_address(host.strip("[]")).is_loopback:
                raise ValueError(host)
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (ValueError, OSError):
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.relay(self.connection, upstream)

    @staticmethod
    def relay(client, upstream):
        upstream.settimeout(None)
        ends = [client, upstream]
        try:
            while not STOP.is_set():
                readable, _, _ = select.select(ends, [], [], 1.0)
                for end in readable:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is client else client).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class ProxyServer(Threaded, socketserver.TCPServer):
    pass


def shut_down(servers):
    """Stops the servers side by side: each takes up to its poll interval to notice."""
    stoppers = [threading.Thread(target=server.shutdown) for server in servers]
    for stopper in stoppers:
        stopper.start()
    for stopper in stoppers:
        stopper.join()


def main():
    warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.1 is named on purpose
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", help="folder for the certificates (default: a temporary one)")
    parser.add_argument("--tls", choices=["1.1", "1.2", "1.3"],
                        help="speak only this TLS version (default: 1.2 and 1.3)")
    options = parser.parse_args()

    folder = options.dir or tempfile.mkdtemp(prefix="vornik-control-")
    own_folder = options.dir is None

    def stop(*_):
        STOP.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    try:
        ca, certificate, key = make_certificates(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        if options.tls:
            version = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
                       "1.3": ssl.TLSVersion.TLSv1_3}[options.tls]
            if options.tls == "1.1":
                context.set_ciphers("DEFAULT:@SECLEVEL=0")  # an outdated server, for refusal
            context.minimum_version = version
            context.maximum_version = version
        context.load_cert_chain(certificate, key)

        servers = [ControlServer(context), AdminServer(("127.0.0.1", 0), AdminHandler),
                   ProxyServer(("127.0.0.1", 0), ProxyHandler),
                   PlainServer(("127.0.0.1", 0), ControlHandler)]
        for server in servers:
            threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()
        print(json.dumps({"https": servers[0].server_address[1],
                          "http": servers[3].server_address[1],
                          "admin": servers[1].server_address[1],
                          "proxy": servers[2].server_address[1],
                          "ca": ca}), flush=True)
        while not STOP.wait(1.0):
            pass
        shut_down(servers)
    finally:
        if own_folder:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
