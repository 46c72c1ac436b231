#!/usr/bin/env python3
"""The tunnel's benchmark; scripts/bench.d/tunnel.sh runs it in a mount namespace of its own.

Network (all names carry this process's id, removed at the end whatever happens):
  pc (192.0.2.1/24) --veth-- server (192.0.2.2/24, wireguard-go on 51820, 198.51.100.1/32)

Bring-up: from the connect request on the service's socket to the server's first handshake with
the PC, beside the same configuration made by hand (wireguard-go, wg set, ip address/link/route),
each followed by one ping that starts the handshake. Throughput: iperf3 from the PC to the
server's tunnel address through each of the two.

The engine's holds, as every window's status request feels them: a thread asks for the status
back to back, each on a new connection as a window does, and the longest wait is how long the
engine was held. Once for the path coordinator's poll against a coordinator that takes the
request and never answers, and against one that advises 10,000 probes; once for a profile of
100,000 networks, with the time its connect takes and the longest wait over a route check. And
over 30 seconds of a frozen engine (its wireguard-go stopped): the longest wait, and when the
status left "connected" and showed the tunnel lost.

The share of wall time a path coordinator holds the engine when it holds each answer 2.8 s and asks
to be asked again after 1 ms: the test path coordinator (tests/path_coordinator) answers so, and
the longest status wait around each of its recorded polls but the last, over the span from the
first to the last.
"""

import base64
import ctypes
import http.client
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

RUNS = 5
IPERF_SECONDS = 3
PID = str(os.getpid())
PC, SERVER = "vb" + PID + "pc", "vb" + PID + "srv"
SERVER_IF, HAND_IF = "vbs" + PID, "vbh" + PID
NETWORKS = ["198.51.100.1/32", "203.0.113.0/24"]
PROBES = 10000
MANY_NETWORKS = 100000
HELD_ANSWER_MS = 2800
HELD_POLLS = 3  # the share is taken over the gaps between these


def run(*args, check=True, **kwargs):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)


def in_server(*args, **kwargs):
    return run("ip", "netns", "exec", SERVER, *args, **kwargs)


def key_pair():
    private = run("wg", "genkey").stdout.strip()
    public = subprocess.run(["wg", "pubkey"], input=private, text=True, stdout=subprocess.PIPE,
                            check=True).stdout.strip()
    return private, public


def enter(namespace):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + namespace, os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def server_handshake(public_key):
    out = in_server("wg", "show", SERVER_IF, "latest-handshakes").stdout
    for line in out.splitlines():
        key, _, stamp = line.partition("\t")
        if key == public_key and stamp.strip() not in ("", "0"):
            return True
    return False


def admit(public_key):
    """The server forgets any earlier peer (and its handshake) and accepts this one."""
    out = in_server("wg", "show", SERVER_IF, "peers").stdout
    for peer in out.split():
        in_server("wg", "set", SERVER_IF, "peer", peer, "remove")
    in_server("wg", "set", SERVER_IF, "peer", public_key, "allowed-ips", "198.51.100.2/32")


def wait_handshake(public_key, started):
    subprocess.Popen(["ping", "-c", "1", "-W", "2", "198.51.100.1"], stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    while not server_handshake(public_key):
        if time.monotonic() - started > 20:
            raise RuntimeError("no handshake within 20 s")
        time.sleep(0.002)
    return time.monotonic() - started


class Service:
    def __init__(self, exe, control_script, folder):
        self.folder = folder
        self.control = subprocess.Popen(["python3", control_script, "--dir", os.path.join(folder, "ca")],
                                        stdout=subprocess.PIPE, text=True)
        os.makedirs(os.path.join(folder, "ca"), exist_ok=True)
        ports = json.loads(self.control.stdout.readline())
        self.https, self.http, self.admin, self.ca = ports["https"], ports["http"], ports["admin"], ports["ca"]
        env = dict(os.environ, RUNTIME_DIRECTORY=os.path.join(folder, "run"),
                   STATE_DIRECTORY=os.path.join(folder, "state"), SSL_CERT_FILE=self.ca,
                   COMPUTERNAME="BENCH-PC",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(folder, "no-bus"))
        for name in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
            env.pop(name, None)
        self.socket = os.path.join(folder, "run", "vornik-vpn.sock")
        self.process = subprocess.Popen([exe, "--console"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.socket):
            if time.monotonic() > deadline:
                raise RuntimeError("the service did not open its socket")
            time.sleep(0.02)

    def answer(self, method, path, body, status=200, mode="normal"):
        data = json.dumps({"method": method, "path": path, "status": status, "body": body, "mode": mode}).encode()
        urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:%d/answer" % self.admin, data=data))

    def reset(self):
        urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:%d/reset" % self.admin, data=b"{}"))

    def calls(self):
        return json.load(urllib.request.urlopen("http://127.0.0.1:%d/calls" % self.admin))

    def ask(self, request):
        with socket.socket(socket.AF_UNIX) as client:
            client.connect(self.socket)
            client.sendall((json.dumps(request) + "\n").encode())
            line = b""
            while not line.endswith(b"\n"):
                chunk = client.recv(65536)
                if not chunk:
                    break
                line += chunk
        return json.loads(line)

    def log(self):
        with open(os.path.join(self.folder, "state", "log.txt"), encoding="utf-8", errors="replace") as text:
            return text.read()

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.control.terminate()
        self.control.wait()


def profile(pc_key, server_key, networks=None, path_api=None):
    client = {
        "id": "dev-1", "address": "198.51.100.2", "public_key": pc_key,
        "server": {"public_key": server_key, "endpoint": "192.0.2.2:51820",
                   "allowed_ips": networks if networks is not None else NETWORKS, "persistent_keepalive": 25},
        "dns": [], "mtu": 1420, "sites": []}
    if path_api:
        client["direct"] = True
        client["path_api"] = path_api
    return json.dumps({"client": client})


class StatusWaits:
    """Asks for the status back to back from a thread of its own, each time on a new connection;
    keeps every wait with the moment it began."""

    def __init__(self, service):
        self.service = service
        self.waits = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            began = time.monotonic()
            self.service.ask({"op": "status"})
            self.waits.append((began, time.monotonic() - began))

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.waits


def longest(waits, since=0.0):
    return max((wait for began, wait in waits if began >= since), default=0.0)


def coordinator_calls(service):
    return sum(1 for call in service.calls() if call["path"] == "/v1/paths")


def poll_hold(service, server_public, pc_public, coordinator_answer):
    """How long the path coordinator's first poll holds the engine: from the connect until one
    status request made after the coordinator was asked has its answer."""
    service.reset()
    service.answer("POST", "/v1/client/login", json.dumps({"token": "tok", "username": "bench"}))
    shape = {"path_api": "127.0.0.1:%d" % service.http}
    service.answer("GET", "/v1/client/profile", profile(pc_public, server_public, **shape))
    coordinator_answer()
    admit(pc_public)
    assert service.ask({"op": "connect"})["result"] == "ok"
    waits = StatusWaits(service)
    deadline = time.monotonic() + 30
    while coordinator_calls(service) == 0:
        if time.monotonic() > deadline:
            raise RuntimeError("the path coordinator was not asked within 30 s")
        time.sleep(0.05)
    asked = time.monotonic()
    service.ask({"op": "status"})  # answered once the poll's turn has let the engine go
    released = time.monotonic()
    time.sleep(0.2)
    hold = longest(waits.stop())
    service.ask({"op": "disconnect"})
    return hold, released - asked


def many_networks(service, server_public, pc_public):
    """Connect with a profile of 100,000 networks, and the engine's longest hold over the next
    6 seconds (a route check included)."""
    networks = ["10.%d.%d.%d/30" % (i >> 14, (i >> 6) & 0xFF, (i & 0x3F) << 2) for i in range(MANY_NETWORKS)]
    service.reset()
    service.answer("POST", "/v1/client/login", json.dumps({"token": "tok", "username": "bench"}))
    service.answer("GET", "/v1/client/profile", profile(pc_public, server_public, networks=networks))
    admit(pc_public)
    started = time.monotonic()
    answer = service.ask({"op": "connect"})
    connected = time.monotonic() - started
    assert answer["result"] == "ok", answer.get("message")
    waits = StatusWaits(service)
    time.sleep(6)
    samples = waits.stop()
    routes = run("ip", "route", "show", "dev", "vornik-vpn").stdout.count("\n")
    service.ask({"op": "disconnect"})
    return connected, longest(samples), routes


class UnixHTTPConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("admin")
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(self.path)


class HoldingCoordinator:
    """The test path coordinator in its own process, listening on loopback (in the namespace this
    process is in) and programmed over its Unix socket."""

    def __init__(self, script, folder):
        self.admin = os.path.join(folder, "coordinator.sock")
        self.process = subprocess.Popen(["python3", script, "--listen", "127.0.0.1", "--admin", self.admin],
                                        stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["port"]

    def call(self, method, path, body=None):
        connection = UnixHTTPConnection(self.admin)
        try:
            connection.request(method, path, body=body)
            return json.loads(connection.getresponse().read())
        finally:
            connection.close()

    def reset(self, answers):
        self.call("POST", "/reset", json.dumps({"answers": answers}))

    def reports(self):
        return self.call("GET", "/reports")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def held_share(service, coordinator, server_public, pc_public):
    """The share of wall time the engine is held by a coordinator that holds each answer
    HELD_ANSWER_MS and asks to be asked again after 1 ms, as the status requests feel it: what
    each of HELD_POLLS polls but the last held, over the span from the first to the last. Gives
    the share and the mean gap between polls."""
    coordinator.reset([{"body": json.dumps({"poll_after_ms": 1}), "hold_ms": HELD_ANSWER_MS}])
    service.reset()
    service.answer("POST", "/v1/client/login", json.dumps({"token": "tok", "username": "bench"}))
    service.answer("GET", "/v1/client/profile",
                   profile(pc_public, server_public, path_api="127.0.0.1:%d" % coordinator.port))
    admit(pc_public)
    assert service.ask({"op": "connect"})["result"] == "ok"
    waits = StatusWaits(service)
    deadline = time.monotonic() + 600
    while len(coordinator.reports()) < HELD_POLLS:
        if time.monotonic() > deadline:
            raise RuntimeError("the held coordinator was not asked %d times within 600 s" % HELD_POLLS)
        time.sleep(0.5)
    samples = waits.stop()
    service.ask({"op": "disconnect"})
    polls = [report["received"] for report in coordinator.reports()[:HELD_POLLS]]
    # What one poll held: the longest status wait that began from a second before its request
    # arrived until its exchange's bound (3 s) had passed; other waits are the loop's own turns.
    held = sum(longest([(began, wait) for began, wait in samples if poll - 1.0 <= began <= poll + 3.5])
               for poll in polls[:-1])
    return held / (polls[-1] - polls[0]), (polls[-1] - polls[0]) / (HELD_POLLS - 1)


FROZEN_SECONDS = 30


def tunnel_engine():
    """The process id of the tunnel's wireguard-go in the PC's namespace."""
    for pid in run("ip", "netns", "pids", PC).stdout.split():
        try:
            with open("/proc/%s/comm" % pid) as comm:
                if comm.read().strip() == "wireguard-go":
                    return int(pid)
        except FileNotFoundError:
            pass
    raise RuntimeError("no wireguard-go runs for the tunnel")


def frozen_engine(service, server_public, pc_public):
    """Root's status requests over 30 seconds of a frozen engine (its wireguard-go held stopped
    with SIGSTOP): the longest wait, and how long until the status left "connected" and until it
    showed the tunnel lost."""
    service.reset()
    service.answer("POST", "/v1/client/login", json.dumps({"token": "tok", "username": "bench"}))
    service.answer("GET", "/v1/client/profile", profile(pc_public, server_public))
    admit(pc_public)
    assert service.ask({"op": "connect"})["result"] == "ok"
    wait_handshake(pc_public, time.monotonic())
    while service.ask({"op": "status"})["status"]["state"] != "connected":
        time.sleep(0.05)
    engine = tunnel_engine()
    waits = StatusWaits(service)
    frozen = time.monotonic()
    os.kill(engine, signal.SIGSTOP)
    left = lost = None
    while time.monotonic() - frozen < FROZEN_SECONDS:
        status = service.ask({"op": "status"})["status"]
        if left is None and status["state"] != "connected":
            left = time.monotonic() - frozen
        if lost is None and status["message"].startswith("the tunnel was lost: "):
            lost = time.monotonic() - frozen
        time.sleep(0.05)
    samples = waits.stop()
    try:
        os.kill(engine, signal.SIGCONT)
    except ProcessLookupError:
        pass
    service.ask({"op": "disconnect"})
    return longest(samples, since=frozen), left, lost


def bring_up_by_hand(private_file, server_key):
    # wg-quick's way: wireguard-go puts itself in the background once the interface is there.
    env = {k: v for k, v in os.environ.items() if k != "WG_PROCESS_FOREGROUND"}
    subprocess.run(["wireguard-go", HAND_IF], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    run("wg", "set", HAND_IF, "private-key", private_file, "listen-port", "51821", "peer", server_key,
        "endpoint", "192.0.2.2:51820", "allowed-ips", ",".join(NETWORKS), "persistent-keepalive", "25")
    run("ip", "address", "add", "198.51.100.2/32", "dev", HAND_IF)
    run("ip", "link", "set", "dev", HAND_IF, "mtu", "1420", "up")
    for network in NETWORKS:
        run("ip", "route", "add", network, "dev", HAND_IF)


def iperf(seconds):
    out = run("iperf3", "-c", "198.51.100.1", "-t", str(seconds), "-J").stdout
    return json.loads(out)["end"]["sum_received"]["bits_per_second"]


def main():
    exe, control_script = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="vornik-bench-")
    os.makedirs("/run/wireguard", exist_ok=True)
    run("mount", "-t", "tmpfs", "tmpfs", "/run/wireguard")
    processes = []
    service = None
    try:
        for ns in (PC, SERVER):
            run("ip", "netns", "add", ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", PC, "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", SERVER)
        run("ip", "-n", PC, "address", "add", "192.0.2.1/24", "dev", "lan0")
        run("ip", "-n", SERVER, "address", "add", "192.0.2.2/24", "dev", "lan0")
        run("ip", "-n", PC, "link", "set", "lan0", "up")
        run("ip", "-n", SERVER, "link", "set", "lan0", "up")
        server_private, server_public = key_pair()
        server_key_file = os.path.join(folder, "server.key")
        with open(os.open(server_key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(server_private + "\n")
        processes.append(subprocess.Popen(["ip", "netns", "exec", SERVER, "wireguard-go", "-f", SERVER_IF],
                                          env=dict(os.environ, WG_PROCESS_FOREGROUND="1"),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        while not os.path.exists("/run/wireguard/%s.sock" % SERVER_IF):
            time.sleep(0.02)
        in_server("wg", "set", SERVER_IF, "private-key", server_key_file, "listen-port", "51820")
        run("ip", "-n", SERVER, "address", "add", "198.51.100.1/32", "dev", SERVER_IF)
        run("ip", "-n", SERVER, "link", "set", SERVER_IF, "mtu", "1420", "up")
        run("ip", "-n", SERVER, "route", "add", "198.51.100.2/32", "dev", SERVER_IF)
        processes.append(subprocess.Popen(["ip", "netns", "exec", SERVER, "iperf3", "-s", "-B", "198.51.100.1"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        enter(PC)
        service = Service(exe, control_script, folder)
        service.answer("POST", "/v1/client/login", json.dumps({"token": "tok", "username": "bench"}))
        service.answer("POST", "/v1/client/device", profile("unknown", server_public), status=201)
        signed = service.ask({"op": "sign_in", "server": "127.0.0.1:%d" % service.https,
                              "username": "bench", "password": "pw"})
        assert signed["result"] == "ok", signed
        body = next(c["body"] for c in service.calls() if c["path"] == "/v1/client/device")
        pc_public = json.loads(body)["public_key"]
        service.answer("GET", "/v1/client/profile", profile(pc_public, server_public))

        hand_private, hand_public = key_pair()
        hand_key_file = os.path.join(folder, "hand.key")
        with open(os.open(hand_key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(hand_private + "\n")

        product_times, hand_times = [], []
        for _ in range(RUNS):
            admit(pc_public)
            started = time.monotonic()
            answer = service.ask({"op": "connect"})
            assert answer["result"] == "ok", answer
            product_times.append(wait_handshake(pc_public, started))
            service.ask({"op": "disconnect"})

            admit(hand_public)
            started = time.monotonic()
            bring_up_by_hand(hand_key_file, server_public)
            hand_times.append(wait_handshake(hand_public, started))
            run("ip", "link", "del", HAND_IF)
            while os.path.exists("/run/wireguard/%s.sock" % HAND_IF):
                time.sleep(0.01)

        product_median, hand_median = statistics.median(product_times), statistics.median(hand_times)
        print("bring-up to first handshake, median of %d: vornik-vpn %.1f ms, by hand (ip + wg) %.1f ms, "
              "ratio %.2f" % (RUNS, product_median * 1000, hand_median * 1000, product_median / hand_median))

        admit(pc_public)
        assert service.ask({"op": "connect"})["result"] == "ok"
        wait_handshake(pc_public, time.monotonic())
        product_rate = iperf(IPERF_SECONDS)
        service.ask({"op": "disconnect"})
        admit(hand_public)
        bring_up_by_hand(hand_key_file, server_public)
        wait_handshake(hand_public, time.monotonic())
        hand_rate = iperf(IPERF_SECONDS)
        run("ip", "link", "del", HAND_IF)
        print("throughput (iperf3, %d s): vornik-vpn %.0f Mbit/s, bare wireguard-go %.0f Mbit/s, ratio %.3f "
              "(goal at least 0.97)" % (IPERF_SECONDS, product_rate / 1e6, hand_rate / 1e6, product_rate / hand_rate))

        hold, after = poll_hold(service, server_public, pc_public,
                                lambda: service.answer("POST", "/v1/paths", "", mode="never"))
        print("engine held by one poll of a coordinator that never answers: %.2f s (the status asked "
              "after the poll began waited %.2f s)" % (hold, after))
        probes = [{"public_key": base64.b64encode(os.urandom(32)).decode(), "endpoint": "192.0.2.2:%d" % (20000 + i),
                   "keepalive": 25}
                  for i in range(PROBES)]
        advice = json.dumps({"poll_after_ms": 600000, "peers": probes})
        hold, after = poll_hold(service, server_public, pc_public,
                                lambda: service.answer("POST", "/v1/paths", advice))
        print("engine held by one poll that advises %d probes: %.2f s (the status asked after the poll "
              "began waited %.2f s)" % (PROBES, hold, after))

        coordinator_script = os.path.join(os.path.dirname(os.path.abspath(control_script)), "..",
                                          "path_coordinator", "path_coordinator.py")
        coordinator = HoldingCoordinator(coordinator_script, folder)
        try:
            share, gap = held_share(service, coordinator, server_public, pc_public)
        finally:
            coordinator.stop()
        print("engine held by a coordinator that holds each answer %.1f s with poll_after_ms 1: %.1f %% of wall "
              "time (goal under 10 %%), polls %.1f s apart" % (HELD_ANSWER_MS / 1000, share * 100, gap))

        connected, held, routes = many_networks(service, server_public, pc_public)
        print("%d networks: connect %.2f s (goal under 2 s), %d routes, longest status wait over 6 s "
              "connected (a route check and the driver's reports) %.3f s" % (MANY_NETWORKS, connected, routes, held))

        held, left, lost = frozen_engine(service, server_public, pc_public)
        print("frozen engine (wireguard-go stopped) for %d s: longest status wait %.3f s (goal under 0.5 s); "
              "the status left \"connected\" after %s and showed the tunnel lost after %s"
              % (FROZEN_SECONDS, held, "%.1f s" % left if left is not None else "never",
                 "%.1f s" % lost if lost is not None else "never"))
    finally:
        if service is not None:
            service.stop()
        for ns in (PC, SERVER):
            pids = run("ip", "netns", "pids", ns, check=False).stdout.split()
            for pid in pids:
                if int(pid) != os.getpid():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        for process in processes:
            process.wait()
        for ns in (PC, SERVER):
            run("ip", "netns", "del", ns, check=False)
        run("rm", "-rf", folder, check=False)


if __name__ == "__main__":
    main()
