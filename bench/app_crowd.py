#!/usr/bin/python3
"""A crowd of devices in one network namespace, for app_window_bench.py.

The namespace holds one IPv4 address per device (10.79.1.1, 10.79.1.2, ...,
250 per /24, as the laboratory gives them). Device i announces itself once by
multicast from its own address, all devices spread evenly over --seconds, and
answers the register call that a listener makes back to its address as
device i: one HTTP server on port 53317 of every address tells the devices
apart by the address a call came in on. Prints {"type":"registers","count":N}
(devices that were answered at least once) twice a second, and
{"type":"announced",...} once every device has announced.

    app_crowd.py --count N [--seconds S] [--port 53317] [--group 224.0.0.167]

Runs until SIGTERM. Multicast and calls stay inside the namespaces.
"""

import argparse
import asyncio
import json
import signal
import socket
import sys
import time


def address_of(i):
    return f"10.79.{1 + i // 250}.{1 + i % 250}"


def index_of(address):
    parts = address.split(".")
    try:
        return (int(parts[2]) - 1) * 250 + int(parts[3]) - 1
    except (IndexError, ValueError):
        return -1


def identity(i, port):
    return {
        "alias": f"Crowd {i:05d}",
        "version": "2.1",
        "deviceModel": "crowd",
        "deviceType": "MOBILE" if i % 3 else "DESKTOP",
        "fingerprint": f"{i:064x}",
        "port": port,
        "protocol": "http",
        "download": False,
    }


class Crowd:
    def __init__(self, count, port):
        self.count = count
        self.port = port
        self.answered = set()

    async def serve(self, reader, writer):
        try:
            local = writer.get_extra_info("sockname")[0]
            i = index_of(local)
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip() or 0)
                if length:
                    await reader.readexactly(length)
                request_line = head.split(b"\r\n", 1)[0]
                if 0 <= i < self.count and b"/register" in request_line:
                    self.answered.add(i)
                    record = identity(i, self.port)
                    record.pop("port")
                    record.pop("protocol")
                    body = json.dumps(record).encode()
                    status = b"200 OK"
                else:
                    body, status = b"", b"404 Not Found"
                writer.write(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/json\r\n"
                             b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    async def announce(self, group, seconds):
        start = time.monotonic()
        for i in range(self.count):
            due = start + seconds * i / self.count
            delay = due - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            message = dict(identity(i, self.port), announce=True)
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                sock.bind((address_of(i), 0))
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address_of(i)))
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
                sock.sendto(json.dumps(message).encode(), (group, self.port))
            except OSError as error:
                print(json.dumps({"type": "error", "device": i, "error": str(error)}), flush=True)
            finally:
                sock.close()
        print(json.dumps({"type": "announced", "count": self.count,
                          "seconds": round(time.monotonic() - start, 3)}), flush=True)

    async def report(self):
        while True:
            print(json.dumps({"type": "registers", "count": len(self.answered)}), flush=True)
            await asyncio.sleep(0.5)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--port", type=int, default=53317)
    parser.add_argument("--group", default="224.0.0.167")
    args = parser.parse_args()
    crowd = Crowd(args.count, args.port)
    server = await asyncio.start_server(crowd.serve, "0.0.0.0", args.port, backlog=4096)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    tasks = [asyncio.create_task(crowd.announce(args.group, args.seconds)), asyncio.create_task(crowd.report())]
    await stop.wait()
    for task in tasks:
        task.cancel()
    server.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
