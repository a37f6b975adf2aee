#!/usr/bin/python3
"""A relay between a client and a server on loopback that loses the answer to a chosen command.

  reply_relay.py --target PORT --protocol ftp|http [--tls CERTKEY_PEM] [--target-tls]

Listens on a port of 127.0.0.1 (printed as "PORT n" on the first line of output) and passes
every connection through to 127.0.0.1:PORT. With --tls the relay speaks TLS to its clients with
the certificate and key in CERTKEY_PEM (one file), and with --target-tls it speaks TLS to the
server (whose certificate it does not check: both ends are the test's own). The commands go on
standard input, one a line; each is answered with a line on standard output:

  arm drop VERB N [TEXT]
                    the Nth command VERB from now (an FTP command, an HTTP method) whose line
                    (an HTTP request's whole head) holds TEXT, when given, reaches the server,
                    which carries it out; its final reply is thrown away and both connections
                    are closed once it has come (a preliminary reply, FTP's 1xx or HTTP's 100
                    Continue, still goes through). Answers "ARMED".
  arm cut VERB N [TEXT]
                    the same command reaches the server, and both connections are closed at
                    once, before any reply. Answers "ARMED".
                    With N 0, every such command from now on, until "disarm".
  disarm            lets everything through again. Answers "DISARMED".
  fired             answers "FIRED n": how often an armed command was hit since the last arm.
  seen              answers "SEEN v1,v2,...": the commands seen since the last "seen" or arm,
                    in the order they came, then forgets them.

FTP commands are the lines of the control connection; the data connections go straight to the
server (passive mode gives its port). An HTTP request is its head and the body its
Content-Length gives.
"""
import argparse
import asyncio
import ssl
import sys
import threading

lock = threading.Lock()
state = {"armed": None, "count": 0, "fired": 0, "seen": []}


def note_command(verb, line):
    """Answers the mode ("drop", "cut") when this command is the armed one, else None."""
    with lock:
        state["seen"].append(verb)
        armed = state["armed"]
        if armed is None or armed[1] != verb or (armed[3] is not None and armed[3] not in line):
            return None
        state["count"] += 1
        if armed[2] != 0 and state["count"] != armed[2]:
            return None
        if armed[2] != 0:
            state["armed"] = None
        state["fired"] += 1
        return armed[0]


class Link:
    """One client connection and its server connection."""

    def __init__(self, protocol, client, server):
        self.protocol = protocol
        self.client_reader, self.client_writer = client
        self.server_reader, self.server_writer = server
        self.dropping = False  # the next final reply is thrown away, then both ends close
        self.closed = False

    def close(self):
        if self.closed:
            return
        self.closed = True
        # The client hears nothing more; what went to the server still reaches it.
        self.client_writer.transport.abort()
        self.server_writer.close()

    async def send_server(self, data):
        self.server_writer.write(data)
        await self.server_writer.drain()

    async def commands(self):
        """Client to server, one command at a time."""
        buffer = b""
        try:
            while not self.closed:
                data = await self.client_reader.read(65536)
                if not data:
                    break
                buffer += data
                while not self.closed:
                    taken = self.take(buffer)
                    if taken is None:
                        break
                    verb, length = taken
                    command, buffer = buffer[:length], buffer[length:]
                    mode = note_command(verb, command) if verb else None
                    if mode == "drop":
                        self.dropping = True
                    await self.send_server(command)
                    if mode == "cut":
                        self.close()
                        return
        except (OSError, ConnectionError, asyncio.IncompleteReadError):
            pass
        self.close()

    def take(self, buffer):
        """(verb, length) of the first whole command in the buffer, or None."""
        raise NotImplementedError

    async def replies(self):
        """Server to client, the armed command's final reply thrown away."""
        buffer = b""
        try:
            while not self.closed:
                data = await self.server_reader.read(65536)
                if not data:
                    break
                if not self.dropping:
                    self.client_writer.write(data)
                    await self.client_writer.drain()
                    continue
                buffer += data
                # Preliminary replies still go through; the final one is lost.
                while True:
                    final, length = self.first_reply(buffer)
                    if length is None:
                        break
                    reply, buffer = buffer[:length], buffer[length:]
                    if final:
                        self.close()
                        return
                    self.client_writer.write(reply)
                    await self.client_writer.drain()
        except (OSError, ConnectionError):
            pass
        self.close()


class FTPLink(Link):
    def take(self, buffer):
        end = buffer.find(b"\n")
        if end < 0:
            return None
        verb = buffer[:end].strip().split(b" ", 1)[0].decode("latin-1").upper()
        return (verb, end + 1)

    def first_reply(self, buffer):
        # A reply ends with a line "ddd text"; lines "ddd-text" and others continue it.
        at = 0
        while True:
            end = buffer.find(b"\n", at)
            if end < 0:
                return (None, None)
            line = buffer[at:end]
            at = end + 1
            if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
                return (not line.startswith(b"1"), at)


class HTTPLink(Link):
    """A request's head goes to the server at once (its body may wait for a "100 Continue");
    the request counts once its whole body has gone after it."""

    async def commands(self):
        buffer = b""
        try:
            while not self.closed:
                end = buffer.find(b"\r\n\r\n")
                if end < 0:
                    data = await self.client_reader.read(65536)
                    if not data:
                        break
                    buffer += data
                    continue
                head, buffer = buffer[: end + 4], buffer[end + 4 :]
                lines = head.decode("latin-1").split("\r\n")
                verb = lines[0].split(" ", 1)[0].upper()
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                if headers.get("transfer-encoding", "").lower() == "chunked":
                    break  # not relayed: the test's clients send lengths
                left = int(headers.get("content-length", "0") or 0)
                mode = note_command(verb, head)
                if mode == "drop":
                    self.dropping = True
                await self.send_server(head)
                while left > 0 and not self.closed:
                    if not buffer:
                        buffer = await self.client_reader.read(65536)
                        if not buffer:
                            self.close()
                            return
                    part, buffer = buffer[:left], buffer[left:]
                    left -= len(part)
                    await self.send_server(part)
                if mode == "cut":
                    self.close()
                    return
        except (OSError, ConnectionError):
            pass
        self.close()

    def first_reply(self, buffer):
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            return (None, None)
        status = buffer[: buffer.find(b"\r\n")].split(b" ")
        interim = len(status) > 1 and status[1].startswith(b"1")
        # An interim answer has no body; a final one is lost whatever follows it.
        return (not interim, end + 4)


async def main_async(args):
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls)
    target_context = None
    if args.target_tls:
        target_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        target_context.check_hostname = False
        target_context.verify_mode = ssl.CERT_NONE

    async def accepted(reader, writer):
        try:
            server = await asyncio.open_connection("127.0.0.1", args.target, ssl=target_context)
        except (OSError, ssl.SSLError):
            writer.transport.abort()
            return
        link = (HTTPLink if args.protocol == "http" else FTPLink)(args.protocol, (reader, writer), server)
        await asyncio.gather(link.commands(), link.replies())

    listener = await asyncio.start_server(accepted, "127.0.0.1", 0, ssl=context, backlog=64)
    print("PORT %d" % listener.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    threading.Thread(target=control, args=(loop, done), daemon=True).start()
    await done


def control(loop, done):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            if words[0] == "arm" and len(words) in (4, 5) and words[1] in ("drop", "cut"):
                text = words[4].encode("latin-1") if len(words) == 5 else None
                state.update(armed=(words[1], words[2].upper(), int(words[3]), text), count=0, fired=0, seen=[])
                answer = "ARMED"
            elif words[0] == "disarm":
                state.update(armed=None, count=0)
                answer = "DISARMED"
            elif words[0] == "fired":
                answer = "FIRED %d" % state["fired"]
            elif words[0] == "seen":
                answer = "SEEN " + ",".join(state["seen"])
                state["seen"] = []
            else:
                answer = "ERROR unknown command"
        print(answer, flush=True)
    # The test went away: so does the relay.
    loop.call_soon_threadsafe(done.set_result, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--protocol", choices=("ftp", "http"), required=True)
    parser.add_argument("--tls")
    parser.add_argument("--target-tls", action="store_true")
    asyncio.run(main_async(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
