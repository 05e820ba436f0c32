#!/usr/bin/env python3
"""Floods of tapquill-web and what a normal client sees meanwhile.

    bench/web-floods.py BINARY idle 1000 [--nofile 1024]
    bench/web-floods.py BINARY stalled 2000

idle: connections that send nothing. stalled: connections that announce a program body of
2,097,152 bytes and send all but the last byte. During the flood a normal client polls
GET /api/status every 100 ms, once on a keep-alive connection opened before the flood (as the
page does) and once on a new connection each time, and sends one small program request; the
worst latency of each, the answers and the service's resident memory are printed. --nofile
runs the service with that soft and hard limit on open files (as after `ulimit -n`), --hard
with another hard limit (as after `ulimit -Sn`).
Sends traffic to 127.0.0.1 only. Run it inside scripts/virtual-reader to see whether status
jobs still reach the card; without a reader they answer "no_reader".
"""
import argparse
import os
import socket
import subprocess
import time

LIMIT = 2_097_152
STALLED = (b"POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           b"Content-Length: %d\r\n\r\n" % LIMIT) + b" " * (LIMIT - 1)
STATUS = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
PROGRAM = (b"POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           b"Content-Length: 12\r\nConnection: close\r\n\r\n{\"text\":\"x\"}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def read_answer(sock):
    """One answer with a Content-Length: its status code, and the reader state of a status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        body += sock.recv(65536)
    status = int(head.split()[1])
    state = body.partition(b'"state":"')[2].partition(b'"')[0].decode()
    return f"{status} {state}" if state else status


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def timed(action, timeout):
    start = time.monotonic()
    try:
        result = action(timeout)
    except (OSError, ConnectionError) as error:
        result = type(error).__name__
    return time.monotonic() - start, result


def fresh_request(port, request):
    def run(timeout):
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(request)
            return read_answer(s)
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("flood", choices=["idle", "stalled"])
    parser.add_argument("count", type=int)
    parser.add_argument("--nofile", type=int)
    parser.add_argument("--hard", type=int, help="hard limit with --nofile (default: the same)")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--timeout", type=float, default=5.0)
    args = parser.parse_args()

    port = free_port()
    command = [args.binary]
    if args.nofile:
        command = ["prlimit", f"--nofile={args.nofile}:{args.hard or args.nofile}"] + command
    service = subprocess.Popen(command, env={**os.environ, "NFC_PORT": str(port)},
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    service.stdout.readline()
    try:
        kept = socket.create_connection(("127.0.0.1", port))
        kept.settimeout(args.timeout)

        def kept_status(timeout):
            kept.sendall(STATUS)
            return read_answer(kept)

        base = max(timed(kept_status, args.timeout)[0] for _ in range(20))
        print(f"before: worst status latency {base * 1000:.1f} ms, RSS {rss_mib(service.pid):.0f} MiB")

        flood = []
        started = time.monotonic()
        # One after the other, as a client program would: a burst of simultaneous connects
        # overflows the backlog and loses handshakes in the kernel.
        for _ in range(args.count):
            s = socket.create_connection(("127.0.0.1", port), timeout=args.timeout)
            s.setblocking(False)
            flood.append(s)
        if args.flood == "stalled":
            pending = {s: memoryview(STALLED) for s in flood}
            while pending and time.monotonic() - started < 60:
                for s, rest in list(pending.items()):
                    try:
                        sent = s.send(rest)
                        pending[s] = rest[sent:]
                        if not pending[s]:
                            del pending[s]
                    except BlockingIOError:
                        pass
                    except OSError:
                        del pending[s]
        print(f"flood of {args.count} {args.flood} connections opened in "
              f"{time.monotonic() - started:.1f} s; "
              f"service descriptors {descriptors(service.pid)}")

        worst = {"keep-alive status": 0.0, "new-connection status": 0.0}
        answers = {"keep-alive status": set(), "new-connection status": set()}
        peak = 0.0
        most_descriptors = 0
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            for name, action in (("keep-alive status", kept_status),
                                 ("new-connection status", fresh_request(port, STATUS))):
                latency, result = timed(action, args.timeout)
                worst[name] = max(worst[name], latency)
                answers[name].add(result)
            peak = max(peak, rss_mib(service.pid))
            most_descriptors = max(most_descriptors, descriptors(service.pid))
            time.sleep(0.1)
        program_latency, program_answer = timed(fresh_request(port, PROGRAM), args.timeout)
        refused = 0
        for s in flood:
            try:
                if s.recv(12).startswith(b"HTTP/1.1 503"):
                    refused += 1
            except OSError:
                pass
        for name in worst:
            print(f"during: {name}: worst {worst[name] * 1000:.1f} ms, answers {sorted(map(str, answers[name]))}")
        print(f"during: program request: {program_latency * 1000:.1f} ms, answer {program_answer}")
        print(f"during: flood connections answered 503: {refused}; peak RSS {peak:.0f} MiB, "
              f"most service descriptors {most_descriptors}")
        for s in flood:
            s.close()
        latency, result = timed(fresh_request(port, STATUS), 30)
        print(f"after the flood closed: new-connection status {result} in {latency * 1000:.1f} ms, "
              f"RSS {rss_mib(service.pid):.0f} MiB, service running: {service.poll() is None}")
    finally:
        service.kill()
        service.wait()


if __name__ == "__main__":
    main()
