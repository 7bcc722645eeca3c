#!/usr/bin/env python3
# DIB bits of decoded pixels, packed as the bitmap formats lay them out: bottom-up lines padded
# to 4 bytes, 8 bits (grey copied, or colour dithered to the 256-entry YCbCr palette with the
# ordered 4 x 4 matrix), 16 bits (5-6-5 or 5-5-5), 24 and 32 bits (blue, green, red). Written
# from the format's description, independently of the codec.
#
# dib_packing.py WIDTH HEIGHT NF PIXELS YCC OUTDIR DIB_WIDTH:BITS:IS565...
#   PIXELS: top-down lines of NF bytes a pixel (grey, or blue-green-red)
#   YCC: top-down Y, Cb, Cr bytes a pixel (read for colour to 8 bits only)
#   OUTDIR/expected-N.bin for the N-th target: the bits (untouched bytes 0xAB), then for 8 bits
#   the palette of 256 blue-green-red-0 entries
import sys

MATRIX = [[1, 13, 4, 16], [9, 5, 12, 8], [3, 15, 2, 14], [11, 7, 10, 6]]


def passed(v, first, step):
    return 0 if v < first else (v - first) // step + 1


def clamp(v):
    return max(0, min(255, v))


def ycc_to_bgr(y, cb, cr):
    b, r = cb - 128, cr - 128
    return (clamp(y + int(1.772 * b)),
            clamp(y + int(-0.34414 * b) + int(-0.71414 * r)),
            clamp(y + int(1.402 * r)))


def palette(nf):
    out = bytearray()
    for i in range(256):
        if nf == 1:
            out += bytes([i, i, i, 0])
            continue
        y = min(255, (i // 25) * 32 + 16)
        cb = min(255, ((i // 5) % 5) * 51 + 25)
        cr = min(255, (i % 5) * 51 + 25)
        out += bytes(ycc_to_bgr(y, cb, cr)) + b"\0"
    return out


def pack(w, h, nf, px, ycc, dib_w, bits, is565):
    stride = (dib_w * bits + 31) // 32 * 4
    out = bytearray([0xAB]) * (stride * h)
    n = min(w, dib_w)
    for i in range(h):
        line = (h - 1 - i) * stride
        for x in range(n):
            p = (i * w + x) * nf
            if nf == 3:
                b, g, r = px[p], px[p + 1], px[p + 2]
            else:
                b = g = r = px[p]
            if bits == 8:
                if nf == 1:
                    v = px[p]
                else:
                    m = MATRIX[(i + 1) % 4][x % 4]
                    q = (i * w + x) * 3
                    v = (passed(ycc[q], 3 * m, 36) * 25 + passed(ycc[q + 1], 4 * m, 64) * 5 +
                         passed(ycc[q + 2], 4 * m, 64))
                out[line + x] = v
            elif bits == 16:
                if is565:
                    v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                else:
                    v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                out[line + 2 * x:line + 2 * x + 2] = v.to_bytes(2, "little")
            else:
                step = bits // 8
                out[line + step * x:line + step * x + 3] = bytes([b, g, r])
    if bits == 8:
        out += palette(nf)
    return out


def main():
    w, h, nf = map(int, sys.argv[1:4])
    px = open(sys.argv[4], "rb").read()
    ycc = open(sys.argv[5], "rb").read() if nf == 3 else b""
    for index, target in enumerate(sys.argv[7:]):
        dib_w, bits, is565 = map(int, target.split(":"))
        with open(f"{sys.argv[6]}/expected-{index}.bin", "wb") as f:
            f.write(pack(w, h, nf, px, ycc, dib_w, bits, is565))


main()
