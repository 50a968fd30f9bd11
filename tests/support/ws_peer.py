#!/usr/bin/python3
"""Scripted WebSocket peer for tests, standard library only.

Usage: ws_peer.py SCENARIO PORT_FILE [CERT KEY]
Listens on 127.0.0.1 (TLS when CERT and KEY are given) and writes its port to PORT_FILE.
Every client frame must be masked; an unmasked one is answered with close 1002 "unmasked".
"""
import asyncio
import base64
import hashlib
import os
import ssl
import struct
import sys

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
SCENARIO = sys.argv[1]


def accept_for(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def frame(opcode, payload=b"", fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


async def read_frame(reader):
    b0, b1 = await reader.readexactly(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", await reader.readexactly(8))[0]
    masked = bool(b1 & 0x80)
    mask = await reader.readexactly(4) if masked else b"\0\0\0\0"
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i % 4]
    return b0 & 0x0F, bool(b0 & 0x80), bytes(data), masked


def close_payload(code, reason=b""):
    return struct.pack("!H", code) + reason


def masked_frame(opcode, payload):
    mask = b"\x01\x02\x03\x04"
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + body


# Frames that break the framing rules, one scenario each.
BROKEN = {
    "masked": masked_frame(1, b"hidden"),
    "rsv1": bytes([0x80 | 0x40 | 1, 2]) + b"hi",
    "rsv3": bytes([0x80 | 0x10 | 2, 2]) + b"hi",
    "opcode-3": frame(3, b"hi"),
    "opcode-11": frame(11, b"hi"),
    "continuation-first": frame(0, b"hi"),
    "text-inside-message": frame(1, b"one ", fin=False) + frame(1, b"two"),
    "fragmented-ping": frame(9, b"hi", fin=False),
    "long-ping": frame(9, b"p" * 126),
    "close-one-byte": frame(8, b"\x03"),
}


async def handshake(reader, writer):
    request = await reader.readuntil(b"\r\n\r\n")
    headers = {}
    for line in request.decode("latin-1").split("\r\n")[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    # A client may ask for a late answer, to test what it does while it is still connecting.
    await asyncio.sleep(float(headers.get("x-answer-after", "0") or 0))
    accept = accept_for(headers.get("sec-websocket-key", ""))
    lines = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade"]
    if SCENARIO == "wrong-accept":
        accept = accept_for("something else")
    if SCENARIO == "two-accepts":
        lines.append("Sec-WebSocket-Accept: " + accept)
    if SCENARIO == "extensions":
        lines.append("Sec-WebSocket-Extensions: permessage-deflate")
    if SCENARIO == "protocol":
        lines.append("Sec-WebSocket-Protocol: chat")
    if SCENARIO == "token-case":
        lines[1:3] = ["Upgrade: WebSocket", "Connection: keep-alive, Upgrade"]
    if SCENARIO == "status-200":
        lines[0] = "HTTP/1.1 200 OK"
        lines.append("Content-Length: 0")
    if SCENARIO == "big-headers":
        lines += ["X-Filler-%d: %s" % (i, "x" * 1000) for i in range(70)]
    lines.append("Sec-WebSocket-Accept: " + accept)
    prefix = b"HTTP/1.1 100 Continue\r\n\r\n" if SCENARIO == "continue" else b""
    if "x-echo-header" in headers:
        lines.append("X-Echo-Header: " + headers["x-echo-header"])
    writer.write(prefix + ("\r\n".join(lines) + "\r\n\r\n").encode())
    await writer.drain()
    return headers


async def serve(reader, writer):
    try:
        if SCENARIO == "mute":
            await asyncio.sleep(30)
            return
        headers = await handshake(reader, writer)
        await session(reader, writer, headers)
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def session(reader, writer, headers):
    send = lambda data: (writer.write(data), writer.drain())[1]
    if SCENARIO == "fragments":
        writer.write(frame(1, b"one ", fin=False) + frame(0, b"two ", fin=False) + frame(0, b"three"))
    elif SCENARIO == "bad-utf8":
        writer.write(frame(1, b"bad \xff text"))
    elif SCENARIO == "big":
        writer.write(frame(2, b"b" * 1048576))
        writer.write(frame(2, b"c" * 1048577))
    elif SCENARIO == "ping":
        writer.write(frame(9, b"are you there"))
    elif SCENARIO in BROKEN:
        writer.write(BROKEN[SCENARIO])
    elif SCENARIO == "close-empty":
        writer.write(frame(8))
    elif SCENARIO.startswith("close-code-"):
        writer.write(frame(8, close_payload(int(SCENARIO[len("close-code-"):]), b"why")))
    elif SCENARIO == "reset":
        await asyncio.sleep(0.2)
        sock = writer.get_extra_info("socket")
        sock.setsockopt(__import__("socket").SOL_SOCKET, __import__("socket").SO_LINGER, struct.pack("ii", 1, 0))
        writer.transport.abort()
        return
    elif SCENARIO == "flood":
        for i in range(400):
            writer.write(frame(1, b"flood %d" % i))
    elif SCENARIO == "no-read":
        await asyncio.sleep(30)
        return
    await writer.drain()
    while True:
        opcode, fin, data, masked = await read_frame(reader)
        if not masked:
            writer.write(frame(8, close_payload(1002, b"unmasked")))
            await writer.drain()
            return
        if opcode == 8:
            # What the client closed with, for the test to read.
            with open(os.path.join(os.path.dirname(sys.argv[2]), "client-close.tmp"), "wb") as f:
                f.write(data)
            os.rename(os.path.join(os.path.dirname(sys.argv[2]), "client-close.tmp"),
                      os.path.join(os.path.dirname(sys.argv[2]), "client-close"))
            if SCENARIO in BROKEN:
                return
            if SCENARIO == "silent-close":
                await asyncio.sleep(10)
                return
            if SCENARIO == "close-empty":
                # The client echoes an empty close frame; report what came back.
                return
            if SCENARIO == "close-1001":
                writer.write(frame(8, close_payload(1001, b"bye")))
            else:
                writer.write(frame(8, data))
            await writer.drain()
            return
        if opcode == 10 and SCENARIO == "ping":
            writer.write(frame(1, b"pong:" + data))
        elif opcode in (1, 2):
            writer.write(frame(opcode, data))
        await writer.drain()


async def main():
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=context, limit=1 << 22)
    port_file = sys.argv[2]
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


asyncio.run(main())
