#!/usr/bin/env python3
"""A path coordinator for tests: plain HTTP, answering the advice the test programs.

Started as its own process, possibly inside a network namespace (through `ip netns exec`). It
listens for the tunnel's reports on --listen (an IPv4 address, default 127.0.0.1) and a port
chosen by the system, and for the test on the Unix socket --admin, which the test reaches from
any network namespace. When both listen it prints one JSON line on stdout: {"port": PORT}.

- The coordinator: every request, whatever its method and path, is recorded (method, path,
  headers in order, body, and when it arrived and was answered) and answered with the first
  answer of the queue; the last one left stays and answers every later request. With no answer
  programmed it answers 404.
- The admin socket, plain HTTP:
    POST /answer   {"status": 200, "body": "text", "headers": [["Name", "value"]], "hold_ms": 0,
                   "mode": "normal"}, every member optional, appends an answer to the queue.
                   "headers" are sent besides Content-Type, Content-Length and Connection;
                   "hold_ms" holds the answer that long after the request arrived. Modes:
                   "normal" (the status, headers and body, with Content-Length), "close" (the
                   connection closed without an answer) and "never" (the request taken, and then
                   nothing: the connection is held open unanswered until the client gives up or
                   the coordinator ends).
    GET  /reports  the requests received, oldest first: [{"method", "path", "headers", "body",
                   "received", "answered"}], the two moments in seconds of the coordinator's
                   monotonic clock (answered: when the answer was written; null when none was)
    POST /reset    forgets every answer and request; with {"answers": [answer, ...]} these
                   become the queue in the same step, so that a request arriving meanwhile gets
                   the old answers or the new ones, never the 404 of an empty queue.
"""

import argparse
import http.server
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import time


class Book:
    """What the test programmed and what the coordinator saw; shared by every thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = []
        self.reports = []

    def take_answer(self):
        with self.lock:
            if not self.answers:
                return {"status": 404, "body": ""}
            return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]


BOOK = Book()
STOP = threading.Event()


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, data, content_type="application/json", headers=()):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True


class CoordinatorHandler(Quiet):
    def handle_any(self):
        body = self.read_body()
        report = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
            "received": time.monotonic(),
            "answered": None,
        }
        with BOOK.lock:
            BOOK.reports.append(report)
        answer = BOOK.take_answer()
        mode = answer.get("mode", "normal")
        if mode == "close":
            self.close_connection = True
            return
        if mode == "never":
            self.hold_unanswered()
            return
        if STOP.wait(int(answer.get("hold_ms", 0)) / 1000.0):
            return
        try:
            self.reply(int(answer.get("status", 200)), answer.get("body", "").encode("utf-8"),
                       headers=[tuple(header) for header in answer.get("headers", [])])
        finally:
            with BOOK.lock:
                report["answered"] = time.monotonic()

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def hold_unanswered(self):
        """Keeps the connection open and says nothing until the client closes it."""
        self.close_connection = True
        self.connection.settimeout(0.2)
        while not STOP.is_set():
            try:
                if not self.connection.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return


class AdminHandler(Quiet):
    def address_string(self):
        return "admin"

    def do_GET(self):
        if self.path != "/reports":
            self.reply(404, b"{}")
            return
        with BOOK.lock:
            data = json.dumps(BOOK.reports).encode("utf-8")
        self.reply(200, data)

    def do_POST(self):
        data = self.read_body()
        if self.path == "/reset":
            try:
                answers = json.loads(data or b"{}").get("answers", [])
                if not isinstance(answers, list) or not all(isinstance(a, dict) for a in answers):
                    raise ValueError("answers is a list of objects")
            except (ValueError, AttributeError) as fault:
                self.reply(400, json.dumps({"error": str(fault)}).encode("utf-8"))
                return
            with BOOK.lock:
                BOOK.answers[:] = answers
                BOOK.reports.clear()
            self.reply(200, b"{}")
        elif self.path == "/answer":
            try:
                answer = json.loads(data)
                if not isinstance(answer, dict):
                    raise ValueError("an answer is an object")
            except ValueError as fault:
                self.reply(400, json.dumps({"error": str(fault)}).encode("utf-8"))
                return
            with BOOK.lock:
                BOOK.answers.append(answer)
            self.reply(200, b"{}")
        else:
            self.reply(404, b"{}")


class CoordinatorServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # Plain binding: http.server would also look the host's name up, which is no use here.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class AdminServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def shut_down(servers):
    """Stops the servers side by side: each takes up to its poll interval to notice."""
    stoppers = [threading.Thread(target=server.shutdown) for server in servers]
    for stopper in stoppers:
        stopper.start()
    for stopper in stoppers:
        stopper.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", default="127.0.0.1", help="the address the coordinator listens on")
    parser.add_argument("--admin", required=True, help="the Unix socket the test programs it through")
    options = parser.parse_args()

    def stop(*_):
        STOP.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    coordinator = CoordinatorServer((options.listen, 0), CoordinatorHandler)
    admin = AdminServer(options.admin, AdminHandler)
    try:
        for server in (coordinator, admin):
            threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()
        print(json.dumps({"port": coordinator.server_address[1]}), flush=True)
        while not STOP.wait(1.0):
            pass
        shut_down((coordinator, admin))
    finally:
        try:
            os.unlink(options.admin)
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
