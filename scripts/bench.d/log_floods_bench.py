#!/usr/bin/env python3
"""The log under floods; scripts/bench.d/log_floods.sh runs it in a mount namespace of its own.

Network (names carry this process's id, removed at the end whatever happens):
  pc (192.0.2.1/24) --veth-- server (192.0.2.2/24, wireguard-go on 51820, 198.51.100.1/32)

The service runs in the pc namespace with its tunnel up and direct paths on; the test control server
is also the path coordinator. Four minutes side by side, each measured as the bytes log.txt (and
log.old.txt) grew by: an idle one; one in which uid 65534 sends, on one connection and as fast as
they are answered, requests that are refused (each request naming root's profile, every kind in
turn) and sign-ins that fail (an address where nothing listens); one in which uid 65534 signs in to
its own server and deletes the profile again, as fast as answered; and one in which the
coordinator, asked every second, advises 300 peers whose network is not the tunnel's.
"""

import base64
import json
import os
import pwd
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tunnel_bench as tb  # noqa: E402  the namespaces' and the service's helpers

REFUSED = ["rename_profile", "select_profile", "edit_identity", "sign_in_again", "sign_out_profile",
           "delete_profile", "sign_in_and_delete"]


def log_bytes(service):
    total = 0
    for name in ("log.txt", "log.old.txt"):
        try:
            total += os.path.getsize(os.path.join(service.folder, "state", name))
        except FileNotFoundError:
            pass
    return total


def minute(service, seconds, work=None):
    """Bytes the log grew by over `seconds`, with `work` (given the deadline) running meanwhile."""
    before = log_bytes(service)
    deadline = time.monotonic() + seconds
    extra = work(deadline) if work else None
    while time.monotonic() < deadline:
        time.sleep(0.2)
    return log_bytes(service) - before, extra


def as_nobody(body):
    """Runs body() in a child that becomes uid 65534 (nobody) and gives back the number it returns."""
    nobody = pwd.getpwnam("nobody")
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        # The child never returns into the benchmark, whatever happens.
        try:
            os.close(reader)
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
            os.write(writer, str(body()).encode())
            os._exit(0)
        finally:
            os._exit(1)
    os.close(writer)
    result = int(os.read(reader, 64) or b"0")
    os.close(reader)
    os.waitpid(child, 0)
    return result


def flood_as_nobody(service, profile_id):
    def work(deadline):
        lines = []
        for op in REFUSED:
            lines.append({"op": op, "id": profile_id, "label": "x", "server": "x", "username": "x",
                          "password": "x", "connect": False, "local_only": True})
        lines.append({"op": "sign_in", "server": "127.0.0.1:1", "username": "x", "password": "x"})
        batch = "".join(json.dumps(line) + "\n" for line in lines).encode() * 4
        per_batch = len(lines) * 4

        def flood():
            sent = 0
            with socket.socket(socket.AF_UNIX) as client:
                client.connect(service.socket)
                while time.monotonic() < deadline:
                    client.sendall(batch)
                    answered = 0
                    while answered < per_batch:
                        chunk = client.recv(1 << 16)
                        if not chunk:
                            os._exit(1)
                        answered += chunk.count(b"\n")
                    sent += per_batch
            return sent
        return as_nobody(flood)
    return work


def own_loop_as_nobody(service):
    """uid 65534 signs in to its own server and deletes the profile again, as fast as answered."""
    def work(deadline):
        sign_in = (json.dumps({"op": "sign_in", "server": "127.0.0.1:%d" % service.https,
                               "username": "nobody-own", "password": "pw"}) + "\n").encode()

        def loop():
            cycles = 0
            with socket.socket(socket.AF_UNIX) as client:
                client.connect(service.socket)
                pending = b""

                def answer(request):
                    nonlocal pending
                    client.sendall(request)
                    while b"\n" not in pending:
                        chunk = client.recv(1 << 16)
                        if not chunk:
                            os._exit(1)
                        pending += chunk
                    line, pending = pending.split(b"\n", 1)
                    return json.loads(line)
                while time.monotonic() < deadline:
                    signed = answer(sign_in)
                    if signed["result"] != "ok":
                        os._exit(2)
                    own = signed["status"]["profiles"][0]["id"]
                    deleted = answer((json.dumps({"op": "delete_profile", "id": own, "local_only": False})
                                      + "\n").encode())
                    if deleted["result"] != "ok":
                        os._exit(3)
                    cycles += 1
            return cycles
        return as_nobody(loop)
    return work


def main():
    exe, control_script, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    folder = tb.tempfile.mkdtemp(prefix="vornik-logbench-")
    os.chmod(folder, 0o755)  # nobody reaches the socket below it, as on a real system
    os.makedirs("/run/wireguard", exist_ok=True)
    tb.run("mount", "-t", "tmpfs", "tmpfs", "/run/wireguard")
    processes = []
    service = None
    try:
        for ns in (tb.PC, tb.SERVER):
            tb.run("ip", "netns", "add", ns)
            tb.run("ip", "-n", ns, "link", "set", "lo", "up")
        tb.run("ip", "-n", tb.PC, "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", tb.SERVER)
        tb.run("ip", "-n", tb.PC, "address", "add", "192.0.2.1/24", "dev", "lan0")
        tb.run("ip", "-n", tb.SERVER, "address", "add", "192.0.2.2/24", "dev", "lan0")
        tb.run("ip", "-n", tb.PC, "link", "set", "lan0", "up")
        tb.run("ip", "-n", tb.SERVER, "link", "set", "lan0", "up")
        server_private, server_public = tb.key_pair()
        server_key_file = os.path.join(folder, "server.key")
        with open(os.open(server_key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(server_private + "\n")
        processes.append(tb.subprocess.Popen(["ip", "netns", "exec", tb.SERVER, "wireguard-go", "-f", tb.SERVER_IF],
                                             env=dict(os.environ, WG_PROCESS_FOREGROUND="1"),
                                             stdout=tb.subprocess.DEVNULL, stderr=tb.subprocess.DEVNULL))
        while not os.path.exists("/run/wireguard/%s.sock" % tb.SERVER_IF):
            time.sleep(0.02)
        tb.in_server("wg", "set", tb.SERVER_IF, "private-key", server_key_file, "listen-port", "51820")
        tb.run("ip", "-n", tb.SERVER, "address", "add", "198.51.100.1/32", "dev", tb.SERVER_IF)
        tb.run("ip", "-n", tb.SERVER, "link", "set", tb.SERVER_IF, "mtu", "1420", "up")
        tb.run("ip", "-n", tb.SERVER, "route", "add", "198.51.100.2/32", "dev", tb.SERVER_IF)

        tb.enter(tb.PC)
        service = tb.Service(exe, control_script, folder)
        service.answer("POST", "/v1/client/login", json.dumps({"token": "tok", "username": "bench"}))
        service.answer("POST", "/v1/client/device", tb.profile("unknown", server_public), status=201)
        signed = service.ask({"op": "sign_in", "server": "127.0.0.1:%d" % service.https,
                              "username": "bench", "password": "pw"})
        assert signed["result"] == "ok", signed
        profile_id = signed["status"]["current"]
        body = next(c["body"] for c in service.calls() if c["path"] == "/v1/client/device")
        pc_public = json.loads(body)["public_key"]
        path_api = "127.0.0.1:%d" % service.http
        service.answer("GET", "/v1/client/profile", tb.profile(pc_public, server_public, path_api=path_api))
        service.answer("POST", "/v1/paths", "{}")
        tb.admit(pc_public)
        assert service.ask({"op": "connect"})["result"] == "ok"
        tb.wait_handshake(pc_public, time.monotonic())

        idle, _ = minute(service, seconds)
        flooded, sent = minute(service, seconds, flood_as_nobody(service, profile_id))
        service.answer("DELETE", "/v1/client/device", "{}")
        own_loop, cycles = minute(service, seconds, own_loop_as_nobody(service))
        peers = [{"public_key": base64.b64encode(os.urandom(32)).decode(), "endpoint": "192.0.2.9:51820",
                  "allowed_ips": ["198.51.100.128/27"]} for _ in range(300)]
        service.answer("POST", "/v1/paths", json.dumps({"poll_after_ms": 1, "peers": peers}))
        polls_before = tb.coordinator_calls(service)
        coordinated, _ = minute(service, seconds)
        polls = tb.coordinator_calls(service) - polls_before
        print("log bytes written in %.0f s: idle %d; uid 65534 sending %d refused and failing requests "
              "(%d kinds) %d; uid 65534 signing in to its own server and deleting the profile %d times %d; "
              "a coordinator refusing 300 peers at each of %d polls %d"
              % (seconds, idle, sent, len(REFUSED) + 1, flooded, cycles, own_loop, polls, coordinated))
        with open(os.path.join(folder, "state", "log.txt"), encoding="utf-8", errors="replace") as text:
            started = text.readline()
        print("the start line is still the log's first: %s" % ("yes" if " started, version " in started else "NO"))
    finally:
        if service is not None:
            service.stop()
        for ns in (tb.PC, tb.SERVER):
            for pid in tb.run("ip", "netns", "pids", ns, check=False).stdout.split():
                if int(pid) != os.getpid():
                    try:
                        os.kill(int(pid), tb.signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        for process in processes:
            process.wait()
        for ns in (tb.PC, tb.SERVER):
            tb.run("ip", "netns", "del", ns, check=False)
        tb.run("rm", "-rf", folder, check=False)


if __name__ == "__main__":
    main()
