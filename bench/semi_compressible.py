#!/usr/bin/env python3
"""Writes SIZE bytes of data that compresses to about half, quickly: a stand-in for an
executable. Each 64 KiB piece is one of: random bytes (incompressible), bytes from a
16-symbol alphabet (compressible literals), a recent piece with a few bytes changed (long
matches), or text made of a small vocabulary. The same SIZE and SEED give the same bytes.

usage: semi_compressible.py SIZE OUT [SEED]
"""
import random
import sys

PIECE = 1 << 16


def main() -> None:
    size = int(sys.argv[1])
    out = sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261212)
    sixteen = bytes.maketrans(bytes(range(256)), bytes(0x40 + b % 16 for b in range(256)))
    letters = b"abcdefghijklmnopqrstuvwxyz"
    words = [bytes(rng.choices(letters, k=rng.randint(2, 10))) for _ in range(2000)]
    recent: list[bytes] = []
    with open(out, "wb", buffering=1 << 20) as f:
        left = size
        while left > 0:
            n = min(PIECE, left)
            kind = rng.randrange(4)
            if kind == 0:
                data = rng.randbytes(n)
            elif kind == 1:
                data = rng.randbytes(n).translate(sixteen)
            elif kind == 2 and recent:
                piece = bytearray(rng.choice(recent)[:n].ljust(n, b"\0"))
                for _ in range(64):
                    piece[rng.randrange(n)] = rng.randrange(256)
                data = bytes(piece)
            else:
                data = b" ".join(rng.choices(words, k=n // 5))[:n].ljust(n, b"\n")
            recent = (recent + [data])[-8:]
            f.write(data)
            left -= n


if __name__ == "__main__":
    main()
