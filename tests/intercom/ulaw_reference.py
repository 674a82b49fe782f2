#!/usr/bin/env python3
"""G.711 mu-law of all 65,536 16-bit samples against the probe program.

The reference follows the segment form of the standard: the biased magnitude
(|x| clipped to 32635, plus 132) falls into one of eight segments whose
lower ends are 128 << s; the code is the complement of sign, segment and the
four bits below the segment's leading bit. It is computed here from the
segment bounds, without a table of leading bits.

    ulaw_reference.py ULAW_PROBE
    ulaw_reference.py --encode PCM_FILE ULAW_FILE

The second form writes the reference mu-law bytes of a file of
little-endian signed 16-bit samples (an odd last byte is ignored), for tests
that compare what the program sends or writes.
"""
import struct
import subprocess
import sys

CLIP = 32635
BIAS = 132
PINNED = {0: 0xFF, -1: 0x7F, 100: 0xF2, -100: 0x72, 1000: 0xCE, 32767: 0x80, -32768: 0x00}


def ulaw(sample):
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), CLIP) + BIAS
    segment = 7
    while segment > 0 and magnitude < (128 << segment):
        segment -= 1
    # The biased magnitude always lies in [128 << segment, 256 << segment).
    assert (128 << segment) <= magnitude < (256 << segment)
    mantissa = (magnitude - (128 << segment)) // (8 << segment)
    return (~(sign | (segment << 4) | mantissa)) & 0xFF


def encode(source, target):
    with open(source, "rb") as f:
        pcm = f.read()
    count = len(pcm) // 2
    samples = struct.unpack("<%dh" % count, pcm[:2 * count])
    with open(target, "wb") as f:
        f.write(bytes(ulaw(s) for s in samples))
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--encode":
        return encode(sys.argv[2], sys.argv[3])
    probe = sys.argv[1]
    out = subprocess.run([probe], capture_output=True, check=True, timeout=30).stdout.decode().split()
    samples = list(range(-32768, 32768))
    if len(out) != 2 * len(samples):
        print(f"probe printed {len(out)} codes, expected {2 * len(samples)}")
        return 1
    reference = [ulaw(s) for s in samples]
    for sample, code in PINNED.items():
        if reference[sample + 32768] != code:
            print(f"reference gives {reference[sample + 32768]:#04x} for {sample}, pinned {code:#04x}")
            return 1
    failures = 0
    for half, name in ((out[:len(samples)], "linearToUlaw"), (out[len(samples):], "g711uEncode")):
        for sample, got, want in zip(samples, half, reference):
            if int(got, 16) != want:
                failures += 1
                if failures <= 10:
                    print(f"{name}({sample}) = {got}, reference {want:02x}")
    if failures:
        print(f"{failures} codes differ")
        return 1
    print("all 65536 samples agree through both functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
