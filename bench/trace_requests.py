#!/usr/bin/env python3
"""Plays one request of the largest size against a kesto binary, as the
handheld, over a socket pair (KSLINK=fd:3), and shows what the server did:
`strace -c -f` counts of its file and link system calls, and its peak
resident set size (from /proc/PID/status VmHWM, read at its last wait).

    bench/trace_requests.py BINARY REQUEST KIND [--strace]

REQUEST: transmit, receive (of the file a transmit wrote), merge0, merge1,
merge2 (MERGE to the handheld, the PC, both; two half-size diaries).
KIND: text or sidekick. Prints the packets exchanged, the strace table
(with --strace) and VmHWM. The server runs in a fresh temporary directory.
bench/syscall_counts.py uses trace_request to count every system call.
"""
import os, socket, subprocess, sys, tempfile, shutil

FLAG, ESC = 0x7E, 0x7D

def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs ^ 0xFFFF

def frame(payload):
    body = bytes([0x50]) + bytes(payload)
    f = fcs16(body)
    body += bytes([f & 0xFF, f >> 8])
    out = bytearray([FLAG])
    for b in body:
        if b in (FLAG, ESC):
            out += bytes([ESC, b ^ 0x20])
        else:
            out.append(b)
    out.append(FLAG)
    return bytes(out)

class Peer:
    def __init__(self, sock):
        self.sock, self.buf, self.sent, self.received = sock, bytearray(), 0, 0
    def send(self, payload=b""):
        self.sock.sendall(frame(payload)); self.sent += 1
    def receive(self):
        while True:
            start = self.buf.find(bytes([FLAG]))
            end = self.buf.find(bytes([FLAG]), start + 1) if start >= 0 else -1
            if end > start + 1:
                raw, self.buf = self.buf[start + 1:end], self.buf[end:]
                body, esc = bytearray(), False
                for b in raw:
                    if esc: body.append(b ^ 0x20); esc = False
                    elif b == ESC: esc = True
                    else: body.append(b)
                if body[0] != 0x50: raise RuntimeError("abort frame %r" % bytes(body))
                self.received += 1
                return bytes(body[1:-2])
            if end == start + 1:
                self.buf = self.buf[end:]; continue
            chunk = self.sock.recv(65536)
            if not chunk: raise RuntimeError("link ended")
            self.buf += chunk
    def send_block(self, block):
        assert self.receive() == b""
        for at in range(0, len(block), 255):
            self.send(block[at:at + 255]); assert self.receive() == b""
        self.send()
    def gather(self, size_packet):
        size = size_packet[0] << 8 | size_packet[1]
        self.send(); block = bytearray()
        while True:
            piece = self.receive()
            if not piece: break
            block += piece; self.send()
        assert len(block) == size
        return bytes(block)

def entry(kind, slot, length, reported=False):
    """The entry on the slot-th half hour a PC file of the kind holds, from
    1 January 1990 on; reported: before Sidekick's day (0:00 to 7:30), which
    a Sidekick file cannot hold and the server reports."""
    per_day = 48 if kind == 0 else 26
    first = 0 if kind == 0 or reported else 16
    per_day = 16 if reported else per_day
    day, half = slot // per_day, slot % per_day + first
    text = ("Entry %d " % slot)
    text += "".join(chr(ord('a') + (slot + i) % 26) for i in range(len(text), length))
    text = text[:length]
    return bytes([length, 90, day // 28, day % 28, half // 2, half % 2 * 30, 0]) + text.encode()

def diary(kind, count, slots, reported=False):
    length = 64 if kind == 0 else 26
    return b"".join(entry(kind, s, length, reported) for s in slots(count)) + b"\0"

def request(code, size, kind, fourth, name=b"BENCH.DAT"):
    return bytes([code, size >> 8, size & 0xFF, kind, fourth]) + name

def play(peer, packet, block=None):
    peer.send(packet)
    if block is not None: peer.send_block(block)
    keep_alives, got = 0, peer.receive()
    while got == b"\xff\xff":
        keep_alives += 1; peer.send(); got = peer.receive()
    sent = None
    if len(got) == 2:
        sent = peer.gather(got); peer.send(); got = peer.receive()
    assert len(got) == 35, got
    return keep_alives, sent, got

def vm_hwm(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM"): return line.split(":")[1].strip()

class Server:
    """The binary in directory, on a socket pair, with the handshake played."""
    def __init__(self, binary, directory, trace=None, strace_args=()):
        a, b = socket.socketpair()
        argv = [binary]
        if trace:
            argv = ["strace", "-f", "-o", trace] + list(strace_args) + argv
        fd = b.fileno()
        self.proc = subprocess.Popen(argv, cwd=directory, env={"KSLINK": "fd:3"},
                                     pass_fds=(fd, 3), stdout=subprocess.DEVNULL,
                                     preexec_fn=lambda: os.dup2(fd, 3))
        b.close()
        self.sock, self.peer = a, Peer(a)
        assert self.peer.receive() == b""; self.peer.send(b"\0"); assert self.peer.receive() == b""
    def finish(self):
        self.sock.close(); return self.proc.wait()

def trace_request(binary, what, kind, strace_args=None, reported=False):
    """Plays the request against the binary in a fresh directory and returns
    (packets the server received, packets it sent, keep-alives, size of the
    block sent or None, strace's report or None, VmHWM or None). strace_args:
    run the server under strace -f -o FILE with them; reported: the
    handheld's entries lie before Sidekick's day (TRANSMIT)."""
    # The server runs in a directory of its own: a path to it holds from here
    # only once it is absolute (a bare name is looked up on PATH).
    if os.sep in binary:
        binary = os.path.abspath(binary)
    length = 64 if kind == 0 else 26
    entry_size = 7 + length
    largest = (65534 - 1) // entry_size
    half = 33000 // entry_size
    directory = tempfile.mkdtemp(prefix="kesto-trace-")
    try:
        # The PC file that RECEIVE and MERGE read: written by a server of its own.
        if what == "receive":
            pc = diary(kind, largest, lambda n: range(n))
        else:
            pc = diary(kind, half, lambda n: [2 * i for i in range(n)])
        if what != "transmit":
            s = Server(binary, directory)
            play(s.peer, request(7, len(pc), kind, 0), pc)
            s.finish()
        trace = os.path.join(directory, "strace.txt") if strace_args is not None else None
        s = Server(binary, directory, trace, strace_args)
        if what == "transmit":
            block = diary(kind, largest, lambda n: range(n), reported)
            result = play(s.peer, request(7, len(block), kind, 0), block)
        elif what == "receive":
            result = play(s.peer, request(12, 0, kind, 0))
        else:
            def hand(i):
                e = entry(kind, 2 * i + 1 if i % 10 != 9 else 2 * i, length)
                return e if i % 10 != 9 else e[:7] + e[7:].upper()
            block = b"".join(hand(i) for i in range(half)) + b"\0"
            result = play(s.peer, request(15, len(block), kind, int(what[-1])), block)
        hwm = None if trace else vm_hwm(s.proc.pid)
        s.finish()
        report = open(trace).read() if trace else None
        return (s.peer.sent, s.peer.received, result[0], len(result[1]) if result[1] else None,
                report, hwm)
    finally:
        shutil.rmtree(directory)

# The file and link calls that --strace counts.
FILE_AND_LINK_CALLS = ["-c", "-e",
                       "trace=read,write,openat,close,fsync,fdatasync,rename,renameat,renameat2,"
                       "unlink,ppoll,poll,rt_sigprocmask,lseek,sendto,recvfrom"]

def main():
    binary, what, kind_name = sys.argv[1], sys.argv[2], sys.argv[3]
    kind = {"text": 0, "sidekick": 1}[kind_name]
    strace_args = FILE_AND_LINK_CALLS if "--strace" in sys.argv else None
    received, sent, keep_alives, block, report, hwm = trace_request(binary, what, kind, strace_args)
    print("%s %s: server received %d packets, sent %d (%d in all); keep-alives %d; block sent %s"
          % (what, kind_name, received, sent, received + sent, keep_alives,
             block if block else "none"))
    if hwm: print("server VmHWM at its last wait:", hwm)
    if report: print(report)

if __name__ == "__main__":
    main()
