#!/usr/bin/env python3
"""Reads variable 0 (two holding registers at 1000) COUNT times with pymodbus's
synchronous serial client and prints each call's time in microseconds, one a
line. Written for the pymodbus 3.0 API that Debian 12 ships."""

import sys
import time

from pymodbus.client import ModbusSerialClient


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: peer_pymodbus.py DEVICE BAUD PARITY COUNT WARMUP")
    device, baud, parity, count, warmup = sys.argv[1:]
    client = ModbusSerialClient(device, baudrate=int(baud), parity=parity, bytesize=8,
                                stopbits=1, timeout=1)
    if not client.connect():
        sys.exit(f"pymodbus: cannot open {device}")
    times = []
    try:
        for i in range(int(warmup) + int(count)):
            start = time.perf_counter_ns()
            reply = client.read_holding_registers(1000, 2, slave=1)
            elapsed = time.perf_counter_ns() - start
            if reply.isError():
                sys.exit(f"pymodbus: read failed: {reply}")
            if i >= int(warmup):
                times.append(elapsed / 1000.0)
    finally:
        client.close()
    print("\n".join(f"{t:.1f}" for t in times))


if __name__ == "__main__":
    main()
