#!/usr/bin/env python3
# Writes window_icon_pixels.inc from icons/32x32.png (8-bit RGBA, not interlaced):
#   python3 src/config/window_icon_pixels.py icons/32x32.png > src/config/window_icon_pixels.inc
import zlib, struct, sys
d = open(sys.argv[1], 'rb').read()
i = 8; idat = b''; w = h = 0
while i < len(d):
    n, = struct.unpack('>I', d[i:i+4]); t = d[i+4:i+8]; c = d[i+8:i+8+n]; i += 12 + n
    if t == b'IHDR':
        w, h, bd, ct, _, _, il = struct.unpack('>IIBBBBB', c)
        assert (bd, ct, il) == (8, 6, 0)
    if t == b'IDAT': idat += c
raw = zlib.decompress(idat); bpp = 4; stride = w * bpp
out = bytearray(); prev = bytearray(stride); p = 0
for y in range(h):
    f = raw[p]; line = bytearray(raw[p+1:p+1+stride]); p += 1 + stride
    for x in range(stride):
        a = line[x-bpp] if x >= bpp else 0; b = prev[x]; cc = prev[x-bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            pp = a + b - cc; pa, pb, pc = abs(pp-a), abs(pp-b), abs(pp-cc)
            pr = a if pa <= pb and pa <= pc else (b if pb <= pc else cc)
            line[x] = (line[x] + pr) & 255
    out += line; prev = line
assert len(out) == w * h * 4
print('// The pixels of icons/32x32.png decoded to RGBA (rows from the top), the window\'s default')
print('// icon. A unit test decodes the file and checks that they still agree; window_icon_pixels.py')
print('// writes this file.')
for k in range(0, len(out), 16):
    print(' '.join('0x%02x,' % v for v in out[k:k+16]))
