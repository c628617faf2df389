#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/TARGET/.

The seeds are what the tests use: the frames of the link's tests, a whole
TRANSMIT of the worked example as the handheld and the server send it, and
the DOS names of the name mapping's tests. Run it again after changing it;
the files are committed.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def fcs(data):
    v = 0xFFFF
    for b in data:
        v ^= b
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
    return v ^ 0xFFFF


def frame(kind, payload=b""):
    body = bytes([kind]) + payload
    f = fcs(body)
    body += bytes([f & 0xFF, f >> 8])
    out = bytearray([0x7E])
    for b in body:
        out += bytes([0x7D, b ^ 0x20]) if b in (0x7E, 0x7D) else bytes([b])
    return bytes(out + b"\x7e")


def packet(payload=b""):
    return frame(0x50, payload)


def abort(code):
    return frame(0x41, (code & 0xFFFF).to_bytes(2, "big"))


# The worked example of the diary tests as an entry block: head (length,
# year - 1900, month - 1, day - 1, hour, minute, alarm), text; a zero ends it.
ENTRIES = [(87, 2, 11, 9, 0, 0, b"Staff meeting"), (87, 2, 11, 12, 30, 1, b"Budget review"),
           (87, 2, 11, 15, 0, 16, b"Dentist"), (87, 2, 12, 10, 30, 0, b"Call the bank")]
BLOCK = b"".join(bytes([len(t), y, m, d, h, mi, a]) + t for y, m, d, h, mi, a, t in ENTRIES) + b"\0"


def status(line1):
    return bytes([34, 12, 16]) + line1.ljust(16).encode() + b"press space key ".ljust(16)[:16]


def transmit_request(size, kind, name):
    return bytes([7, size >> 8, size & 0xFF, kind, 0]) + name


FRAMES = {
    "empty_packet": packet(),
    "keep_alive": packet(b"\xff\xff"),
    "abort_minus_67": abort(-67),
    "abort_6": abort(6),
    "fcs_high_byte_flag": packet(b"\xd7"),
    "fcs_low_byte_escape": packet(b"\x58"),
    "payload_flag_and_escape": packet(b"\x7e\x7d\x5e"),
    "handshake": packet() + packet(b"\x00") + packet(),
    "two_flags_between": packet() + b"\x7e" + packet(b"\xff\xff"),
    "status_transmit_ok": packet(status("TRANSMIT OK")),
    "longest_packet": packet(bytes(range(256)) + b"\x7e\x7d\x00\x01"),
    "packet_of_261": packet(bytes(261)),
    "bad_fcs": packet(b"DIARY")[:-2] + b"\x00\x7e",
    "unknown_kind": frame(0x51, b"x"),
    "short_abort": frame(0x41, b"\xff"),
    "escape_before_flag": b"\x7e\x50\x7d\x7e",
    # A body that would check, but its last escape escapes the flag: damaged.
    "escape_after_good_body": packet()[:-1] + b"\x7d\x7e" + packet(b"\x01"),
    "noise_before_first_flag": b"\x00\x50\xff" + packet(b"\x01"),
    "overlong_body": b"\x7e" + bytes(1030) + b"\x7e" + packet(),
    "transmit_session": b"".join([
        packet(), packet(b"\x00"), packet(),
        packet(transmit_request(len(BLOCK), 0, b"DIARY.TXT")), packet(),
        packet(BLOCK), packet(), packet(), packet(status("TRANSMIT OK")), packet()]),
    "receive_request": packet(bytes([12, 0, 0, 0, 0]) + b"C:\\WORK\\MY.TXT"),
    "check_file_request": packet(bytes([11, 0, 0, 1, 0]) + b"D:/DATA/X.DAT"),
}

# name \0 mapping of D \0 of E \0 of Z; a one-digit mapping picks a prepared
# directory of the target (1 the drive d, 2 a link to it, 4 a directory
# inside the current one).
NAMES = {
    "diary": b"DIARY.TXT",
    "work": b"C:\\WORK\\MY.TXT",
    "drive_d": b"D:/DATA/X.DAT\x001",
    "drive_d_file": b"d:\\x.txt\x001",
    "drive_e_link": b"E:X.TXT\x001\x002",
    "nested_drive": b"Z:..\\X.TXT\x00\x00\x004",
    "mixed_case": b"sub/./inner/file.txt",
    "dot_dot_back": b"WORK\\SUB\\..\\..\\DIARY.TXT",
    "dot_dot_out": b"..\\..\\etc\\passwd",
    "drive_dot_dot": b"D:\\..\\cur\\DIARY.TXT\x001",
    "dup": b"dup.TXT",
    "cp437": b"\x82.TXT",
    "link_out": b"OUT\\SECRET.TXT",
    "link_abs": b"abs\\deep\\S.TXT",
    "link_file": b"LEAK.TXT",
    "link_dangling": b"dangling",
    "link_inner": b"inner\\Sub\\y.txt",
    "link_up": b"WORK\\up\\diary.txt",
    "link_upup": b"WORK\\UPUP\\outside\\SECRET.TXT",
    "link_back": b"work\\sub\\back\\cur\\diary.txt",
    "drive_links": b"D:up\\outside\\SECRET.TXT\x001",
    "drive_cur": b"D:cur\\diary.txt\x001",
    "drive_in": b"D:in\\z.txt\x002",
    "arbitrary_mapping": b"D:X.TXT\x00d/../d/./",
    "long": b"A" * 255,
    "controls": b"\x01\x02\x1b[2J\n\r\x7f",
    "trailing": b"DIARY.TXT. ",
    "empty": b"",
}


def write(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


write("frame_decoder", FRAMES)
write("dos_names", NAMES)
