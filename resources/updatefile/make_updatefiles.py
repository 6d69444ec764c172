#!/usr/bin/env python3
"""Regenerates the six embedded update data files, byte for byte, through udftool.

Usage: make_updatefiles.py UDFTOOL [OUTDIR]   (OUTDIR defaults to this script's folder)

The firmware images are synthetic and deterministic: each model's used sectors
hold a SHA-256 stream seeded by model, version and sector number; the last used
sector is only partly filled; the sectors after it (and one gap for some
models) are erased flash, all FF.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

SECTOR_NUMBERS = "12-31"
SECTOR_COUNT = 20
SECTOR_SIZE = 1024
BLOCK_SIZE = 128
ERASE_TIME = 10
WRITE_TIME = 10
FORMAT_VERSION = "V1.00"
MAGIC = "MMPFUPDD"
AREA_NAME = "MAIN"
AREA_VALUE = 0
AREA_TEXT = ""
AREA_WORD = 10

# file name, model name, version, used sectors, bytes used in the last of them, erased gaps
MODELS = [
    ("vek_mx_main_v1.00.udf", "VEK-MX", "1.00", 13, 700, []),
    ("vek_st_main_v1.00.udf", "VEK-ST", "1.00", 15, 96, [9]),
    ("vek_rn_main_v1.00.udf", "VEK-RN", "1.00", 12, 1024, []),
    ("vek_lv_main_v1.03.udf", "VEK-LV", "1.03", 17, 333, [4, 11]),
    ("vek_kn_main_v1.00.udf", "VEK-KN", "1.00", 14, 512, []),
    ("vek_bt_main_v1.02.udf", "VEK-BT", "1.02", 16, 1, [7]),
]


def stream(seed, length):
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(f"{seed}/{counter}".encode("ascii")).digest()
        counter += 1
    return bytes(out[:length])


def image(model, version, used, last_fill, gaps):
    data = bytearray()
    for index in range(SECTOR_COUNT):
        number = 12 + index
        if index >= used or index in gaps:
            data += b"\xff" * SECTOR_SIZE
            continue
        fill = last_fill if index == used - 1 else SECTOR_SIZE
        data += stream(f"{model} {version} sector {number}", fill)
        data += b"\xff" * (SECTOR_SIZE - fill)
    return bytes(data)


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    udftool = argv[1]
    outdir = argv[2] if len(argv) == 3 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, model, version, used, last_fill, gaps in MODELS:
            image_path = os.path.join(tmp, model + ".bin")
            with open(image_path, "wb") as f:
                f.write(image(model, version, used, last_fill, gaps))
            subprocess.run(
                [udftool, "pack",
                 "--image", image_path,
                 "--output", os.path.join(outdir, name),
                 "--model", model,
                 "--area", AREA_NAME,
                 "--version", version,
                 "--sectors", SECTOR_NUMBERS,
                 "--sector-size", str(SECTOR_SIZE),
                 "--erase-time", str(ERASE_TIME),
                 "--write-time", str(WRITE_TIME),
                 "--block-size", str(BLOCK_SIZE),
                 "--format-version", FORMAT_VERSION,
                 "--area-value", str(AREA_VALUE),
                 "--area-text=" + AREA_TEXT,
                 "--area-word", str(AREA_WORD),
                 "--magic", MAGIC],
                check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
