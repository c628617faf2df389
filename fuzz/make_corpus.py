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


def example(name):
    with open(os.path.join(HERE, "..", "examples", name), "rb") as f:
        return f.read()


# Text diary lines: date order, date separator, time separator (one byte
# each; see text_reader.cpp), then lines ended by LF.
DIARY_LINES = example("DIARY.TXT").replace(b"\r", b"")
TEXT_LINES = {
    "example_day_first": b"\x01\x00\x00" + DIARY_LINES,
    "example_month_first": b"\x00\x01\x00" + DIARY_LINES,
    "worked_example": b"\x01\x01\x00" + b"12/03/87 Thu\n  09:00 Staff meeting\n"
                      b"  12:30 Budget review(A)\n  15:00 Dentist(A)15\n13/03/87 Fri\n"
                      b"  10:30 Call the bank\n",
    "typed_by_hand": b"\x01\x00\x00" + b"13-3-87\n\t10 : 30 Call the bank\n",
    "year_first_dots": b"\x02\x02\x01" + b"87.03.12\n  10.30 Tea\n  11:00 x (A) 5 \n",
    "no_date": b"\x01\x00\x00" + b"  10:00 Before any date\n   \n",
    "leap_day": b"\x01\x01\x00" + b"29/02/88\n  10:00 Leap\n29/02/00\n  10:00 Not leap\n",
    "same_time_twice": b"\x01\x00\x00" + b"12-03-87\n  10:00 First\n  10:00 Second\n"
                       b"12-03-87\n  10:00 Third\n",
    "too_early": b"\x01\x00\x00" + b"12-03-87\n  10:00 Early(A)60\n  10:30 Ok(a)59\n",
    "long_text_cut": b"\x01\x00\x00" + b"12-03-87\n  10:00 " + b"x" * 61 + b"(A) in room 5\n"
                     b"  10:30 " + b"y" * 70 + b"(A)7\n",
    "three_digits": b"\x01\x00\x00" + b"1987-03-12\n12-03-1987\n012-3-87\n  100:00 x\n",
    "bad_minutes": b"\x01\x00\x00" + b"12-03-87\n  10:15 Quarter\n  24:00 Late\n",
    "empty_text": b"\x01\x00\x00" + b"12-03-87\n  10:00\n  10:30 \n  11:00  \n",
}
write("text_reader", TEXT_LINES)


def appointment(year, month, day, slot, text, length=None):
    body = text.ljust(26, b"\0")[:26]
    return bytes([year, month, day, slot, len(text) if length is None else length]) + body


# Sidekick appointment files: 31-byte records back to back.
SIDEKICK = {
    "example_file": example("DIARY.DAT"),
    "worked_example": appointment(0x58, 3, 3, 0x0E, b"Meeting(A)10"),
    "bare_mark": appointment(88, 3, 3, 1, b"(A)"),
    "space_before_mark": appointment(88, 3, 3, 26, b"Tea (A)5"),
    "empty_records": appointment(88, 3, 3, 0, b"x") + appointment(88, 3, 3, 5, b""),
    "bad_fields": appointment(88, 13, 3, 5, b"x") + appointment(88, 3, 32, 5, b"x")
                  + appointment(88, 3, 3, 27, b"x") + appointment(88, 0, 0, 5, b"x"),
    "year_105": appointment(105, 2, 31, 4, b"February 31st"),
    "too_early": appointment(88, 3, 3, 4, b"Early(A)75"),
    "long_length": appointment(88, 3, 3, 4, b"x" * 26, 40) + appointment(88, 3, 3, 4, b"y", 200),
    "fragment": appointment(88, 3, 3, 4, b"whole") + b"\x58\x03\x03",
}
write("sidekick_reader", SIDEKICK)


def domain(y, m, d, h, mi, alarm, text, sidekick=False):
    """An entry in the input form of domain_entry (fuzz_house.h)."""
    time = ((h - 8) if sidekick else h) * 2 + (1 if mi == 30 else 0)
    a = 0 if alarm == 0 else next(b for b in range(128, 256) if b % 61 == alarm)
    return bytes([y, m, d, time, a, len(text) - 1]) + text


def raw(y, m, d, h, mi, alarm, text):
    return bytes([y, m, d, h, mi, alarm, len(text)]) + text


# TRANSMIT and MERGE cases: flags (bit 0 Sidekick, bits 1-2 TRANSMIT, MERGE
# to the PC, to the handheld, to both; bit 3 raw entries; bits 4-7 the
# fault), N, the size's change, date order, piece length - 1, old entries.
def transfer_case(flags, old, new, nth=1, delta=0, order=1, piece=254):
    return bytes([flags, nth, delta & 0xFF, order, piece, len(old)]) + b"".join(old) + b"".join(new)


def worked(sidekick):
    return [domain(y, m, d, h, mi, a, t, sidekick) for y, m, d, h, mi, a, t in ENTRIES]


PC_DAY = [(87, 2, 11, 9, 0, 0, b"Staff meeting"), (87, 2, 11, 16, 0, 0, b"Tea")]
TRANSFERS = {}
for sk in (0, 1):
    kind = "sidekick" if sk else "text"
    old = [domain(*e, sidekick=bool(sk)) for e in PC_DAY]
    for req, rname in ((0, "transmit"), (1, "merge_to_pc"), (2, "merge_to_handheld"), (3, "merge_to_both")):
        TRANSFERS[f"{rname}_{kind}"] = transfer_case(sk | req << 1, old, worked(bool(sk)))
    TRANSFERS[f"transmit_{kind}_write_fault"] = transfer_case(sk | 2 << 4, old, worked(bool(sk)), nth=2)
    TRANSFERS[f"transmit_{kind}_close_fault"] = transfer_case(sk | 3 << 4, old, worked(bool(sk)))
    TRANSFERS[f"merge_{kind}_read_fault"] = transfer_case(sk | 1 << 1 | 6 << 4, old, worked(bool(sk)))
    TRANSFERS[f"merge_{kind}_disk_full"] = transfer_case(sk | 3 << 1 | 12 << 4, old, worked(bool(sk)), nth=3)
    TRANSFERS[f"merge_{kind}_no_memory"] = transfer_case(sk | 1 << 1 | 5 << 4, old, worked(bool(sk)), nth=2)
TRANSFERS["structure_bytes"] = transfer_case(0, [], [domain(87, 2, 11, 9, 0, 0, b"Den\x1atist"),
                                                     domain(87, 2, 11, 10, 0, 16, b"Call\nthe\rbank\t")])
TRANSFERS["same_time_unsorted"] = transfer_case(0, [], [domain(87, 2, 11, 10, 0, 0, b"First"),
                                                        domain(87, 2, 11, 10, 0, 0, b"Second"),
                                                        domain(86, 2, 11, 10, 0, 0, b"Earlier")])
TRANSFERS["join_cut"] = transfer_case(3 << 1, [domain(87, 2, 11, 10, 0, 0, b"x" * 60)],
                                      [domain(87, 2, 11, 10, 0, 0, b"(A)5 and more")])
TRANSFERS["raw_size_short"] = transfer_case(8, [], [raw(87, 2, 11, 9, 0, 0, b"Staff"),
                                                    raw(200, 13, 40, 25, 61, 99, b"x" * 200)], delta=-3)
TRANSFERS["raw_size_long"] = transfer_case(8 | 1, [], [raw(87, 2, 11, 7, 15, 0, b"Early")], delta=40)
TRANSFERS["raw_line_too_long"] = transfer_case(8, [], [raw(87, 2, 11, 9, 0, 60, b"y" * 250)])
write("merge_writers", TRANSFERS)


# Defaults: the request (0 load, 1 save name, 2 save path), whether KESTO.TXT
# exists, its length (two bytes) and bytes, then a save's length byte and value.
def defaults_case(request, file, value=b"", exists=True):
    return bytes([request, 1 if exists else 0, len(file) >> 8, len(file) & 0xFF]) + file + value


KESTO_TXT = b"POCKET\r\nC:\\DIARY\\DIARY.TXT\r\n"
DEFAULTS = {
    "load": defaults_case(0, KESTO_TXT),
    "load_no_file": defaults_case(0, b"", exists=False),
    "load_empty": defaults_case(0, b""),
    "load_one_line": defaults_case(0, b"  Pocket2 rest\n"),
    "load_blank_name": defaults_case(0, b"\r\n\t D:/WORK/X.TXT"),
    "load_long_name": defaults_case(0, b"ABCDEFGHIJKL\r\n" + b"P\\" * 60 + b"\r\n"),
    "load_ctrl_z": defaults_case(0, b"NAME\x1a\r\nPATH\r\n"),
    "load_line_256": defaults_case(0, b"N" * 256 + b"\r\n" + b"x" * 257 + b"\r\n"),
    "load_too_long": defaults_case(0, b"N" * 257 + b"\r\n"),
    "save_name": defaults_case(1, KESTO_TXT, bytes([6]) + b"POCKET"),
    "save_path": defaults_case(2, KESTO_TXT, bytes([13]) + b"D:/DATA/X.TXT"),
    "save_no_file": defaults_case(1, b"", bytes([3]) + b"ABC", exists=False),
    "save_structure": defaults_case(2, KESTO_TXT, bytes([9]) + b"A:/B\rC\nD"),
    "save_length_past_packet": defaults_case(1, KESTO_TXT, bytes([200]) + b"SHORT"),
    "save_no_length": defaults_case(2, KESTO_TXT),
    "save_keeps_256": defaults_case(2, b" " * 200 + b"N" * 56 + b"\r\nold\r\n", bytes([1]) + b"X"),
}
write("defaults_scan", DEFAULTS)


# Whole sessions: the fault (kind, N), date order, "ready" packets after the
# script, then each packet as its length byte and its bytes.
def session(*packets, fault=0, nth=0, order=1, patience=8):
    out = bytes([fault, nth, order, patience])
    for p in packets:
        out += bytes([min(len(p), 255)]) + (bytes([len(p) - 255]) if len(p) >= 255 else b"") + p
    return out


def request(code, size=0, kind=0, destination=0, name=b""):
    return bytes([code, size >> 8, size & 0xFF, kind, destination]) + name


E = b""
HANDSHAKE = [b"\x00"]
SESSIONS = {
    "transmit_text": session(*HANDSHAKE, request(7, len(BLOCK), 0, 0, b"DIARY.TXT"), BLOCK, E, E),
    "transmit_sidekick": session(*HANDSHAKE, request(7, len(BLOCK), 1, 0, b"DIARY.DAT"), BLOCK, E, E),
    "receive_text": session(*HANDSHAKE, request(12, 0, 0, 0, b"DIARY.TXT"), E, E, E, E, E),
    "receive_sidekick": session(*HANDSHAKE, request(12, 0, 1, 0, b"DIARY.DAT"), E, E, E, E, E),
    "merge_both": session(*HANDSHAKE, request(15, len(BLOCK), 0, 2, b"DIARY.TXT"), BLOCK, E, E, E, E, E),
    "merge_to_pc_sidekick": session(*HANDSHAKE, request(15, len(BLOCK), 1, 1, b"DIARY.DAT"), BLOCK, E, E),
    "merge_to_handheld": session(*HANDSHAKE, request(15, len(BLOCK), 0, 0, b"diary.txt"), BLOCK, E, E, E),
    "defaults": session(*HANDSHAKE, b"\x08", E, E, b"\x09\x06POCKET", E, b"\x0a\x09D:/X/Y.TX", E),
    "check_file": session(*HANDSHAKE, request(11, 0, 0, 0, b"DIARY.TXT"), E, request(11, 0, 1, 0, b"NONE.DAT")),
    "screens": session(b"\x01", b"\x0d", E, b"\x0e\x01", E, b"\x0e\x07", b"\x10", b"\x06"),
    "transmit_write_fault": session(*HANDSHAKE, request(7, len(BLOCK), 0, 0, b"DIARY.TXT"), BLOCK, E, E,
                                    fault=2, nth=1),
    "transmit_rename_fault": session(*HANDSHAKE, request(7, len(BLOCK), 0, 0, b"DIARY.TXT"), BLOCK, E, E,
                                     fault=4, nth=1),
    "save_close_fault": session(*HANDSHAKE, b"\x09\x03ABC", E, fault=3, nth=2),
    "merge_disk_full": session(*HANDSHAKE, request(15, len(BLOCK), 0, 2, b"DIARY.TXT"), BLOCK, E, E, E,
                               fault=0x85, nth=1),
    "receive_no_memory": session(*HANDSHAKE, request(12, 0, 0, 0, b"DIARY.TXT"), E, E, fault=6, nth=1),
    "transmit_cut_short": session(*HANDSHAKE, request(7, 300, 0, 0, b"DIARY.TXT"), BLOCK, patience=0),
    "long_request": session(*HANDSHAKE, request(7, 5, 0, 0, b"N" * 255), b"\x00" * 5, E, E),
}
write("server_session", SESSIONS)


# Calendars for the import: the local zone (one byte), then the text. The
# calendars of the import's tests, among them the hostile ones: zones and
# rules that would expand without bound, rules that give nothing, a second
# RRULE, a stray END, and what calcurse writes.
def calendar(*events, extra="", lf=False):
    text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fuzz//EN\r\n" + extra
    for n, body in enumerate(events, 1):
        text += f"BEGIN:VEVENT\r\nUID:{n}\r\nDTSTAMP:20200101T000000Z\r\n{body}END:VEVENT\r\n"
    text += "END:VCALENDAR\r\n"
    return text.replace("\r\n", "\n") if lf else text


def zone(tzid, *observances):
    return f"BEGIN:VTIMEZONE\r\nTZID:{tzid}\r\n" + "".join(observances) + "END:VTIMEZONE\r\n"


def observance(kind, start, offset, rule=None):
    return (f"BEGIN:{kind}\r\nDTSTART:{start}\r\n" + (f"RRULE:{rule}\r\n" if rule else "")
            + f"TZOFFSETFROM:{offset}\r\nTZOFFSETTO:{offset}\r\nEND:{kind}\r\n")


ALARM = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
OUTLOOK = zone("W. Europe", observance("STANDARD", "16011028T030000", "+0100", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10"),
               observance("DAYLIGHT", "16010325T020000", "+0200", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3"))
CALENDARS = {
    "export_example": calendar("DTSTART:19880115T090000\r\nDURATION:PT30M\r\nSUMMARY:Staff meeting\r\n" + ALARM,
                               "DTSTART:19880115T123000\r\nSUMMARY:Caf\u00e9 with J\u00f6rg\r\n"),
    "zoned_and_utc": calendar("DTSTART;TZID=W. Europe:19870701T090000\r\nSUMMARY:Summer\r\n",
                              "DTSTART:19870312T090000Z\r\nSUMMARY:UTC\r\n", extra=OUTLOOK),
    "recurring": calendar("DTSTART;TZID=America/New_York:19870323T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
                          "EXDATE;TZID=America/New_York:19870330T090000\r\nSUMMARY:Weekly\r\n",
                          "DTSTART;VALUE=DATE:19991231\r\nRDATE;VALUE=DATE:19990101\r\nSUMMARY:All day\r\n"),
    "override": calendar("DTSTART:19870302T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:Team\r\n",
                         "RECURRENCE-ID:19870309T090000\r\nDTSTART:19870310T140000\r\nSUMMARY:Moved\r\n").replace("UID:2", "UID:1"),
    "exrule": calendar("DTSTART:19870302T090000\r\nRRULE:FREQ=DAILY;COUNT=7\r\nEXRULE:FREQ=DAILY;INTERVAL=2;COUNT=3\r\nSUMMARY:X\r\n"),
    "zone_secondly": calendar("DTSTART;TZID=Evil:19900101T090000\r\nSUMMARY:x\r\n",
                              extra=zone("Evil", observance("STANDARD", "16010101T000000", "+0100", "FREQ=SECONDLY"))),
    "zone_daily_observances": calendar("DTSTART;TZID=Evil:19900101T090000\r\nSUMMARY:x\r\n",
                                       extra=zone("Evil", *[observance("STANDARD", "16010101T000000", "+0100", "FREQ=DAILY")] * 8)),
    "zone_many_changes": calendar("DTSTART;TZID=Evil:19900101T090000\r\nSUMMARY:x\r\n",
                                  extra=zone("Evil", observance("STANDARD", "16010101T000000", "+0100",
                                                                "FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10"))),
    "never_matches": calendar("DTSTART:19900101T090000\r\nRRULE:FREQ=MONTHLY;BYMONTH=4,6,9,11;BYMONTHDAY=31\r\nSUMMARY:N\r\n"),
    "never_matches_yearly": calendar("DTSTART:19900101T090000\r\nRRULE:FREQ=YEARLY;BYMONTH=4,6,9,11;BYMONTHDAY=31\r\nSUMMARY:N\r\n"),
    "every_second_never": calendar("DTSTART:19900101T000000\r\nRRULE:FREQ=SECONDLY;BYMONTH=4;BYMONTHDAY=31\r\nSUMMARY:S\r\n"),
    "every_second": calendar("DTSTART:19900101T000000\r\nRRULE:FREQ=SECONDLY\r\nSUMMARY:Tick\r\n"),
    "until_before_start": calendar("DTSTART:19900101T090000\r\nRRULE:FREQ=DAILY;UNTIL=19891231T000000Z\r\nSUMMARY:U\r\n"),
    "two_rrules": calendar("DTSTART:19900101T090000\r\nRRULE:FREQ=DAILY;COUNT=2\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:T\r\n"),
    "stray_end": calendar("DTSTART:19880115T090000\r\nSUMMARY:Sound\r\n").replace("PRODID:-//fuzz//EN\r\n", "PRODID:-//fuzz//EN\r\nEND:VEVENT\r\n"),
    "alarm_without_end": calendar("DTSTART:19900101T090000\r\nSUMMARY:A\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\n",
                                  "DTSTART:19900102T090000\r\nSUMMARY:B\r\n"),
    "outside_calendar": calendar() + "BEGIN:VEVENT\r\nUID:1\r\nDTSTART:19900101T090000\r\nSUMMARY:Out\r\nEND:VEVENT\r\n",
    "calcurse": "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//calcurse//NONSGML v4.7.1//EN\nBEGIN:VEVENT\n"
                "DTSTART:19880115T090000\nSUMMARY:Staff meeting\nBEGIN:VALARM\nTRIGGER:-P300S\n"
                "ACTION:DISPLAY\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n",
    "alarms": calendar("DTSTART:19900101T080000\r\nSUMMARY:A\r\n" + ALARM.replace("-PT15M", "-PT2H") + ALARM
                       + ALARM.replace("TRIGGER:-PT15M", "TRIGGER;RELATED=END:-PT5M")
                       + ALARM.replace("TRIGGER:-PT15M", "TRIGGER;VALUE=DATE-TIME:19900101T070000Z")),
    "trailing_spaces": calendar("DTSTART:19870312T090000\r\nSUMMARY:report plan budget review \r\n"),
    "outside_years": calendar("DTSTART:20200312T090000\r\nSUMMARY:Modern\r\n",
                              "DTSTART;VALUE=DATE:18980312\r\nRRULE:FREQ=YEARLY;UNTIL=19010312\r\nSUMMARY:Old\r\n"),
    "cut_short": calendar("DTSTART:19870312T090000\r\nSUMMARY:x\r\n")[:90],
}
write("ical_import", {name: bytes([i % 4]) + text.encode("utf-8") for i, (name, text) in enumerate(CALENDARS.items())})

# tallymate's side of the link: the request (0 TRANSMIT, 1 RECEIVE, 2-4 MERGE
# to the handheld, the PC, both, 5 the defaults, 6 a save, 7 a file check,
# 8 the progress texts), the entries of the handheld's diary, then items:
# tag 0 a packet (length, bytes), 1 an abort (two bytes), 2 raw bytes
# (length, bytes), 3 a run of 40 keep-alives per count.
def menu_block():
    def counted(text):
        return bytes([len(text)]) + text

    def group(*items):
        g = b"".join(counted(i) + b"\0\0" for i in items) + b"\0"
        return bytes([len(g)]) + g

    block = (group(b"MERGE", b"TRANSMIT", b"RECEIVE", b"DEFAULTS", b"QUIT") + group(b"TALLYMATE", b"PC")
             + group(b"CURRENT", b"SAVED") + group(b"TALLYMATE", b"PC", b"BOTH") + group(b"ZENTA", b"SIDEKICK"))
    for t in (b"PC MEMORY FULL", b"press space key", b"PC DISK FULL", b"SERVER FAILURE", b"INVALID DIARY",
              b"FILE", b"Saving..."):
        block += counted(t)
    assert len(block) == 223
    return block


def p(payload=b""):
    return b"\x00" + bytes([len(payload)]) + payload


def block_from_server(block):
    out = p(bytes([len(block) >> 8, len(block) & 0xFF]))
    for i in range(0, len(block), 255):
        out += p(block[i:i + 255])
    return out + p()


OPENING = p() + p() + p(b"\x00\xdf") + p(menu_block()) + p()  # handshake, menu block


def client(request, entries, *items):
    return bytes([request, entries]) + OPENING + b"".join(items)


def screen(line1):
    return status(line1)


SERVER_BLOCK = BLOCK
OUT_OF_RANGE = bytes([1, 88, 200, 0, 9, 0, 0]) + b"x" + b"\0"
CLIENT = {
    "transmit": client(0, 3, p(), p(), p(screen("TRANSMIT OK"))),
    "transmit_keep_alives": client(0, 60, p(), p(), p(), p(b"\xff\xff") * 10, p(screen("TRANSMIT OK"))),
    # 80 keep-alives: past the 60 of a busy file and the 10 of entries 51 to 60.
    "transmit_too_many_keep_alives": client(0, 60, p(), p(), p(), b"\x03\x02", p(screen("TRANSMIT OK"))),
    "transmit_abort": client(0, 3, p(), p(), b"\x01\xff\xbd"),
    "receive": client(1, 0, block_from_server(SERVER_BLOCK), p(screen("RECEIVE OK"))),
    "receive_keep_alives": client(1, 0, p(b"\xff\xff") * 3, block_from_server(SERVER_BLOCK),
                                  p(screen("RECEIVE OK"))),
    "receive_out_of_range": client(1, 0, block_from_server(OUT_OF_RANGE), p(screen("RECEIVE OK"))),
    "receive_noise": client(1, 0, b"\x02\x05\x7e\x50\x7d\x7e\x00", block_from_server(SERVER_BLOCK)),
    "merge_to_handheld": client(2, 2, p(), p(), block_from_server(SERVER_BLOCK), p(screen("MERGE OK"))),
    "merge_to_pc": client(3, 2, p(), p(), b"\x03\x02", p(screen("MERGE OK"))),
    "merge_to_both": client(4, 2, p(), p(), block_from_server(SERVER_BLOCK), p(screen("MERGE OK"))),
    "defaults": client(5, 0, p(b"\x06POCKET"), p(b"\x09DIARY.TXT")),
    "save_name": client(6, 0, p()),
    "save_name_busy_file": client(6, 0, p(b"\xff\xff") * 20, p()),
    "save_name_too_many_keep_alives": client(6, 0, b"\x03\x02", p()),
    "check_file": client(7, 0, p()),
    "progress": client(8, 0, p(b"\x0b\x0cMerging..."), p(b"\x0b\x0cSending..."), p(b"\x0d\x0cReceiving...")),
}
write("tallymate_link", CLIENT)
