#!/usr/bin/env python3
"""A standard Modbus master, pymodbus's synchronous serial client, against the
simulator that port 1 of the link settings file named by ZARVO_LINK_CONFIG
serves: reads, writes and an exception, decoded by pymodbus alone."""

import configparser
import os
import struct
import sys

from pymodbus.client import ModbusSerialClient


def int32(registers):
    return struct.unpack(">i", struct.pack(">HH", *registers))[0]


def words(value):
    return list(struct.unpack(">HH", struct.pack(">i", value)))


def check(what, got, expected):
    if got != expected:
        sys.exit(f"pymodbus peer: {what}: got {got!r}, expected {expected!r}")


def main():
    settings = configparser.ConfigParser()
    settings.read(os.environ["ZARVO_LINK_CONFIG"])
    device = settings["port1"]["device"]
    # A pseudo-terminal carries no parity bit; the simulator reads bytes either way.
    client = ModbusSerialClient(device, baudrate=19200, parity="N", bytesize=8, stopbits=1,
                                timeout=1)
    if not client.connect():
        sys.exit(f"pymodbus peer: cannot open {device}")
    try:
        reply = client.read_holding_registers(1000 + 2 * 254, 4, slave=1)
        check("variables 254 and 255", [int32(reply.registers[0:2]), int32(reply.registers[2:4])],
              [2147483647, -2147483648])

        check("write coil", client.write_coil(15 * 16 + 3, True, slave=1).isError(), False)
        check("coil read back", client.read_coils(15 * 16 + 3, 1, slave=1).bits[0], True)
        client.write_coil(15 * 16 + 3, False, slave=1)

        code = words(700) + words(12) + words(5)
        check("IR send", client.write_registers(100, code, slave=1).isError(), False)
        check("IR heard", client.read_input_registers(100, 6, slave=1).registers, code)

        bad = client.write_registers(3000, words(24), slave=1)
        check("hour 24 refused", bad.isError(), True)
        check("exception code", getattr(bad, "exception_code", None), 3)

        beyond = client.read_holding_registers(4000, 2, slave=1)
        check("address beyond the map", getattr(beyond, "exception_code", None), 2)
    finally:
        client.close()
    print("pymodbus peer: every check passed")


if __name__ == "__main__":
    main()
