#!/usr/bin/env python3
"""Writes an MXF whose index table holds N edit units on a few real pictures.

    make_long_mxf_index.py TEMPLATE.mxf N OUT.mxf

TEMPLATE is a short OP1a MXF of MPEG-2 intra frames as ffmpeg writes it (one body partition,
one index segment in the footer). OUT keeps its header metadata (the durations set to N),
repeats its first content package at the units a reader checks (the first two, the middle,
the last) and lets every other unit point 17 bytes (a KLV key and length, the least a unit
takes) further into fill items, with the index table split into segments that each fit a
local set. To an index reader it is a recording of N frames, at a fraction of the size.
"""
import struct
import sys

FILL = bytes.fromhex("060e2b34010101020301021001000000")
INDEX = bytes.fromhex("060e2b34025301010d01020101100100")
# The fewest bytes an edit unit can take: its picture's KLV key and length.
STEP = 17
PER_SEGMENT = 4000  # 11 to 15 bytes an entry: within a local set's 16-bit length


def klvs(data):
    at = 0
    while at + 17 <= len(data):
        first = data[at + 16]
        head = 17
        length = first
        if first & 0x80:
            n = first & 0x7F
            length = int.from_bytes(data[at + 17 : at + 17 + n], "big")
            head += n
        yield at, data[at : at + 16], head, length
        at += head + length


def klv(key, value):
    return key + b"\x88" + len(value).to_bytes(8, "big") + value


def fill(size):
    assert size >= 25
    return klv(FILL, b"\0" * (size - 25))


def local_sets(value):
    at = 0
    while at + 4 <= len(value):
        tag, size = struct.unpack(">HH", value[at : at + 4])
        yield tag, at + 4, size
        at += 4 + size


def main():
    template, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data = bytearray(open(template, "rb").read())
    items = list(klvs(data))
    packs = [i for i in items if i[1][:13] == bytes.fromhex("060e2b34020501010d01020101")
             and 2 <= i[1][13] <= 4]
    header, body, footer = packs[0], packs[1], packs[2]
    frames = None
    segment = next(i for i in items if i[1][:15] == INDEX[:15])
    seg_value = bytes(data[segment[0] + segment[2] : segment[0] + segment[2] + segment[3]])
    tags = {tag: seg_value[at : at + size] for tag, at, size in local_sets(seg_value)}
    entries = tags[0x3F0A]
    frames, entry_bytes = struct.unpack(">II", entries[:8])
    flags = entries[8 + 2]
    slices = entries[8 + 11 : 8 + entry_bytes]  # the first entry's slice offsets, kept for all

    # The header metadata up to the body partition, its durations set to count.
    head = bytearray(data[: body[0]])
    for at, key, size, length in klvs(bytes(head)):
        if key[:7] != bytes.fromhex("060e2b34025301"):
            continue
        value_at = at + size
        for tag, vat, vsize in local_sets(bytes(head[value_at : value_at + length])):
            if tag in (0x0202, 0x3002) and vsize == 8:
                old = int.from_bytes(head[value_at + vat : value_at + vat + 8], "big")
                if old == frames:
                    head[value_at + vat : value_at + vat + 8] = count.to_bytes(8, "big")

    first_unit = body[0] + body[2] + body[3]
    while data[first_unit : first_unit + 16] == FILL:
        first_unit += 17 + (data[first_unit + 16] & 0x7F) + int.from_bytes(
            data[first_unit + 17 : first_unit + 17 + (data[first_unit + 16] & 0x7F)], "big")
    units = [at for at, key, _, _ in items if at >= first_unit and at < footer[0]
             and key[:13] == bytes.fromhex("060e2b34020501010d01030104")]
    unit = bytes(data[units[0] : units[1]])
    body_head = bytes(data[body[0] : first_unit])

    # Essence: real units at 0, 1, the middle and the last; the others one byte apart in fill.
    middle, last = count // 2, count - 1
    offsets = [0] * count
    essence = bytearray(unit + unit)
    offsets[1] = len(unit)
    gap = max((middle - 2) * STEP, 25) + 1
    for k in range(2, middle):
        offsets[k] = len(essence) + (k - 2) * STEP
    essence += fill(gap)
    offsets[middle] = len(essence)
    essence += unit
    gap = max((last - middle - 1) * STEP, 25) + 1
    for k in range(middle + 1, last):
        offsets[k] = len(essence) + (k - middle - 1) * STEP
    essence += fill(gap)
    offsets[last] = len(essence)
    essence += unit

    # The index, in segments.
    segments = bytearray()
    for start in range(0, count, PER_SEGMENT):
        n = min(PER_SEGMENT, count - start)
        array = struct.pack(">II", n, entry_bytes) + b"".join(
            struct.pack(">bBBQ", 0, 0, flags, offsets[k]) + slices
            for k in range(start, start + n))
        value = bytearray()
        for tag, vat, vsize in local_sets(seg_value):
            v = seg_value[vat : vat + vsize]
            if tag == 0x3F0A:
                v = array
            elif tag == 0x3F0C:
                v = start.to_bytes(8, "big")
            elif tag == 0x3F0D:
                v = n.to_bytes(8, "big")
            elif tag == 0x3C0A:
                v = v[:12] + start.to_bytes(4, "big")  # a UID of its own
            value += struct.pack(">HH", tag, len(v)) + v
        segments += klv(INDEX, bytes(value))

    header_pack = bytes(data[header[0] : header[0] + header[2] + header[3]])
    footer_pack = bytes(data[footer[0] : footer[0] + footer[2] + footer[3]])
    body_at = len(head)
    footer_at = body_at + len(body_head) + len(essence)

    def patch(pack, this, previous, index_bytes):
        pack = bytearray(pack)
        v = 17 + (pack[16] & 0x7F if pack[16] & 0x80 else 0)
        pack[v + 8 : v + 16] = this.to_bytes(8, "big")
        pack[v + 16 : v + 24] = previous.to_bytes(8, "big")
        pack[v + 24 : v + 32] = footer_at.to_bytes(8, "big")
        pack[v + 40 : v + 48] = index_bytes.to_bytes(8, "big")
        return bytes(pack)

    head[: len(header_pack)] = patch(header_pack, 0, 0, 0)
    body_head = patch(body_head[: body[2] + body[3]], body_at, 0, 0) + body_head[body[2] + body[3] :]
    rip = b""
    for sid, at in ((0, 0), (1, body_at), (0, footer_at)):
        rip += struct.pack(">IQ", sid, at)
    rip_key = bytes.fromhex("060e2b34020501010d01020101110100")
    rip_value = rip + struct.pack(">I", 16 + 9 + len(rip) + 4)
    with open(out, "wb") as f:
        f.write(head)
        f.write(body_head)
        f.write(essence)
        f.write(patch(footer_pack, footer_at, body_at, len(segments)))
        f.write(segments)
        f.write(klv(rip_key, rip_value))


main()
