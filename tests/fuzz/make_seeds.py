#!/usr/bin/env python3
"""Writes the seed corpus of the processor fuzzer in its input encoding
(see processor_fuzzer.cpp: one operation byte, then its operands)."""
import os
import struct

SET_PARAMETERS, SET_VIEW, INPUT_IMAGE, RENDER_VIEW, RENDER_PANORAMA, COPY_OUT, WRITE_RECORD, \
    TWICE_VIEW, TWICE_PANORAMA, READ_ALL, NOTIFY, CHECK_PARAMETERS, HOST_COPY = range(13)
RECREATE, RECREATE_FLAT = 15, 0x1F

SPECIAL_INT = {2147483647: 11, -2147483648: 12, 65536: 16, 32768: 18, 1 << 20: 21, 1 << 30: 24}
SPECIAL_DOUBLE = {1.0: 2, 0.5: 4, 2.0: 5, 'inf': 17, '-inf': 18, 'nan': 19, 1e300: 15}


def i(v):
    if 0 <= v < 0x80:
        return bytes([v])
    if v in SPECIAL_INT:
        return bytes([0xC0 + SPECIAL_INT[v]])
    if -16 <= v < 0:
        return bytes([0xE0 + (-v - 1)])
    if 0 <= v <= 0xFFFF:
        return bytes([0x80]) + struct.pack('<H', v)
    return bytes([0xF0]) + struct.pack('<i', v)


def d(v):
    if v in SPECIAL_DOUBLE:
        return bytes([0xC0 + SPECIAL_DOUBLE[v]])
    if v == int(v / 2.5) * 2.5 and -64 <= v / 2.5 < 64:
        return bytes([int(v / 2.5) + 64])
    return bytes([0xE0]) + struct.pack('<d', v)


def params(iw, ih, bits, cx, cy, r, vw, vh, vmode, pw, ph, pmode, flags, pad=0, strides=None):
    out = bytes([SET_PARAMETERS, 0, (pad << 4) | (0 if strides else 1), 0xA5])
    s = strides or (0, 0, 0)
    for v in (iw, ih, s[0], bits, cx, cy, r, vw, vh, s[1]):
        out += i(v)
    out += bytes([vmode])
    for v in (pw, ph, s[2]):
        out += i(v)
    return out + bytes([pmode, flags])


def frame(w, h, bits, pad=0):
    return bytes([INPUT_IMAGE, 0, (pad << 4) | 1]) + i(w) + i(h) + i(bits)


def view(pan, tilt, zoom):
    return bytes([SET_VIEW, 4]) + d(pan) + d(tilt) + d(zoom)


ALL = 1 | 2 | 4 | 8 | 16  # allocate everything, keep both maps
RENDERS = bytes([TWICE_VIEW, TWICE_PANORAMA, RENDER_VIEW, RENDER_PANORAMA, COPY_OUT, 0x00, COPY_OUT, 0x11,
                 READ_ALL, CHECK_PARAMETERS])

SEEDS = {
    'rgb_bilinear': params(64, 48, 24, 32, 24, 24, 32, 24, 1, 40, 10, 0, ALL) + frame(64, 48, 24)
    + view(45.0, 45.0, 1.0) + RENDERS + view(-90.0, 90.0, 0.5) + RENDERS,
    'gray_nearest_padded': params(50, 40, 8, 25, 20, 20, 20, 16, 0, 30, 8, 1, ALL, pad=3) + frame(50, 40, 8, pad=3)
    + view(180.0, 20.0, 2.0) + RENDERS,
    'rgba_mode2_odd': params(33, 31, 32, 16, 15, 15, 17, 13, 2, 21, 7, 2, ALL) + frame(33, 31, 32)
    + view(10.0, 0.0, 1.0) + RENDERS + RENDERS,
    # Outputs lent by the host: view and panorama records take host memory.
    'host_buffers': params(40, 30, 24, 20, 15, 15, 16, 12, 1, 20, 6, 1, 1 | 4 | 16)
    + bytes([WRITE_RECORD, 1, 0]) + i(16) + i(12) + i(48)
    + bytes([WRITE_RECORD, 2, 0]) + i(20) + i(6) + i(60)
    + frame(40, 30, 24) + RENDERS,
    'special_views': params(48, 48, 24, 24, 24, 24, 24, 24, 1, 30, 8, 1, ALL) + frame(48, 48, 24)
    + view('nan', 'inf', '-inf') + RENDERS + view(1e300, 0.0, 0.0) + RENDERS + view(0.0, 0.0, 0.0) + RENDERS,
    'impossible_sizes': params(64, 48, 24, 32, 24, 24, 2147483647, 2147483647, 1, 1 << 30, -1, 0, ALL)
    + frame(64, 48, 24) + RENDERS
    + params(-2147483648, 65536, 24, 32, 24, 24, 8, 8, 1, 8, 8, 1, ALL, strides=(-1, 24, 24)) + RENDERS,
    'reconfigure_and_copy': params(64, 48, 24, 32, 24, 24, 32, 24, 1, 40, 10, 0, ALL) + frame(64, 48, 24)
    + RENDERS + bytes([SET_PARAMETERS, 2]) + RENDERS + bytes([SET_PARAMETERS, 1, 7]) + i(20)
    + frame(30, 30, 24) + RENDERS + bytes([INPUT_IMAGE, 1, HOST_COPY, 0, 1, RECREATE_FLAT]) + RENDERS,
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
