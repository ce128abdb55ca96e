#!/usr/bin/env python3
"""receiver.py SOCKET LAT LON: a GPS receiver at rest on the serial port behind SOCKET.

Connects to the unix socket that qemu serves for the board's serial port and sends, once a
second, what a current multi-constellation receiver sends: GGA, GSA, two GSV, an RMC of the
GN talker with three decimals of minutes, and VTG, each with its checksum. LAT and LON are
degrees and minutes as the receiver writes them (4755.257 and 01120.026: north and east).
What the guest sends back (its terminal's echo before the feeder sets it raw) is read and
dropped: unread, it would stall the emulated port. Runs until the socket closes or it is
ended.
"""
import socket
import sys
import threading
import time


def sentence(body):
    check = 0
    for c in body.encode():
        check ^= c
    return "$%s*%02X\r\n" % (body, check)


def epoch(t, lat, lon):
    hms = time.strftime("%H%M%S", time.gmtime(t))
    return "".join(sentence(s) for s in (
        f"GNGGA,{hms}.00,{lat},N,{lon},E,1,09,0.9,1650.3,M,47.1,M,,",
        "GNGSA,A,3,05,12,14,21,25,29,31,,,,,,1.6,0.9,1.3",
        "GPGSV,2,1,07,05,41,073,44,12,66,249,46,14,12,320,38,21,09,040,35",
        "GPGSV,2,2,07,25,58,114,47,29,27,178,41,31,18,281,39",
        f"GNRMC,{hms}.00,A,{lat},N,{lon},E,0.0,0.0,251226,,,A",
        "GNVTG,0.0,T,,M,0.0,N,0.0,K,A"))


def main():
    path, lat, lon = sys.argv[1:4]
    port = socket.socket(socket.AF_UNIX)
    # qemu makes the socket once the rig boots the board, after any first build of its cache.
    while True:
        try:
            port.connect(path)
            break
        except OSError:
            time.sleep(0.1)

    def drain():
        try:
            while port.recv(4096):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    t = 1798200000
    while True:
        try:
            port.sendall(epoch(t, lat, lon).encode())
        except OSError:
            return
        t += 1
        time.sleep(1)


if __name__ == "__main__":
    main()
