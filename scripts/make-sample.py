#!/usr/bin/env python3
"""Writes a short tone as a 16-bit PCM WAV file: a sample to open with wrenfold-probe.

Usage: make-sample.py PATH [--seconds S] [--rate HZ] [--channels N] [--frequency HZ]
Each channel is a sine (the second a fifth above the first, and so on) at half of full scale.
"""
import argparse
import math
import struct
import sys
import wave


def main():
    parser = argparse.ArgumentParser(description="Write a short tone WAV file.")
    parser.add_argument("path")
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--frequency", type=float, default=440.0)
    args = parser.parse_args()
    if args.seconds <= 0 or args.rate <= 0 or not 1 <= args.channels <= 8:
        parser.error("seconds and rate must be positive, channels 1 to 8")

    frames = int(round(args.seconds * args.rate))
    steps = [2 * math.pi * args.frequency * (1.5 ** c) / args.rate for c in range(args.channels)]
    data = bytearray()
    for f in range(frames):
        for step in steps:
            data += struct.pack("<h", int(round(16383 * math.sin(step * f))))
    try:
        with open(args.path, "wb") as file, wave.open(file, "wb") as out:
            out.setnchannels(args.channels)
            out.setsampwidth(2)
            out.setframerate(args.rate)
            out.writeframes(bytes(data))
    except OSError as error:
        print(f"make-sample.py: {args.path}: {error.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
