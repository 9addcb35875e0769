#!/usr/bin/python3
"""A device behind a network serial port, served by pyserial's RFC 2217
server side (serial.rfc2217.PortManager), for intlzr's client to talk to.

    fake_device_server.py PORTFILE LOGFILE [MODE]

Listens on 127.0.0.1 on a free port, writes the port number to PORTFILE
(complete once it exists), serves one connection and writes what it saw to
LOGFILE, one line each:

    telnet WILL 0          an option request from the client (own scan of
                           the raw stream, independent of pyserial)
    baudrate 2400          a setting pyserial's server applied to the device
    rts 1 / dtr 0 / ...    a modem line it set
    data 02 rts=1 dtr=1    a data byte handed to the device, with the lines
    end                    the client closed the connection

MODE:
    play           (default) the device: with RTS raised it answers each
                   byte B with B+1; with RTS low it answers 0xFF with
                   FF F0 FA 2C (with a Telnet NOP and a NOTIFY-MODEMSTATE
                   between the bytes) and 0x0C with 00 01 FE FF 0D 0A
    close-after:N  closes the connection after N data bytes
    refuse         no pyserial: refuses com port control (IAC DONT 44)

Every wait is bounded: the whole run ends after 60 seconds at the latest.
"""
import os
import select
import socket
import sys
import time

try:
    import serial
    import serial.rfc2217 as rfc2217
except ImportError:
    sys.stderr.write("fake_device_server.py: pyserial is missing: apt-get install python3-serial\n")
    sys.exit(3)

IAC, SB, SE, NOP = 255, 250, 240, 241
WILL, WONT, DO, DONT = 251, 252, 253, 254
NAMES = {WILL: "WILL", WONT: "WONT", DO: "DO", DONT: "DONT"}
LIMIT_S = 60


class Log:
    def __init__(self, path):
        self.f = open(path, "w", buffering=1)

    def line(self, text):
        self.f.write(text + "\n")


class TelnetScan:
    """Logs the option requests in the raw stream from the client."""

    def __init__(self, log):
        self.log, self.state, self.cmd = log, 0, 0

    def feed(self, data):
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
            elif self.state == 1:
                if b in NAMES:
                    self.cmd, self.state = b, 2
                elif b == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self.log.line("telnet %s %d" % (NAMES[self.cmd], b))
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            elif self.state == 4:
                self.state = 0 if b == SE else 3


class Connection:
    """What PortManager writes to: the socket."""

    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


class Device:
    """The serial-like object PortManager sets up; logs what it is told."""

    LOGGED = ("baudrate", "bytesize", "parity", "stopbits", "rts", "dtr", "break_condition", "xonxoff", "rtscts")

    def __init__(self, log):
        object.__setattr__(self, "_log", log)
        object.__setattr__(self, "_values", {
            "baudrate": 9600, "bytesize": 8, "parity": "N", "stopbits": 1, "rts": False, "dtr": False,
            "break_condition": False, "xonxoff": False, "rtscts": False, "dsrdtr": False})
        # Modem inputs PortManager reports.
        self.cts = self.dsr = self.ri = self.cd = False

    def __getattr__(self, name):
        values = object.__getattribute__(self, "_values")
        if name in values:
            return values[name]
        raise AttributeError(name)

    def __setattr__(self, name, value):
        if name in Device.LOGGED:
            shown = int(value) if isinstance(value, bool) else value
            self._log.line("%s %s" % (name, shown))
            self._values[name] = value
        else:
            object.__setattr__(self, name, value)

    def reset_input_buffer(self):
        self._log.line("purge input")

    def reset_output_buffer(self):
        self._log.line("purge output")

    def data(self, byte):
        self._log.line("data %02x rts=%d dtr=%d" % (byte, self.rts, self.dtr))


def answer(device, byte):
    """The play mode's answer to one byte: chunks, each bytes (data) or
    'nop' / 'modemstate' (Telnet in between)."""
    if device.rts:
        return [bytes([(byte + 1) & 0xFF])]
    if byte == 0xFF:
        return [b"\xff\xf0", "nop", "modemstate", b"\xfa\x2c"]
    if byte == 0x0C:
        return [b"\x00\x01\xfe\xff\x0d\x0a"]
    return []


def serve_pyserial(sock, log, close_after):
    device = Device(log)
    conn = Connection(sock)
    manager = rfc2217.PortManager(device, conn)
    scan = TelnetScan(log)
    count = 0
    end = time.monotonic() + LIMIT_S
    while time.monotonic() < end:
        ready, _, _ = select.select([sock], [], [], 0.5)
        if not ready:
            continue
        data = sock.recv(4096)
        if not data:
            log.line("end")
            return
        scan.feed(data)
        # Byte by byte, as the filter yields them: a change of RTS later in
        # the chunk must not overtake the data before it.
        for b in manager.filter(data):
            byte = b[0]
            device.data(byte)
            count += 1
            if close_after and count >= close_after:
                log.line("closing")
                return
            for chunk in answer(device, byte):
                if chunk == "nop":
                    conn.write(bytes([IAC, NOP]))
                elif chunk == "modemstate":
                    manager.check_modem_lines(force_notification=True)
                else:
                    conn.write(b"".join(manager.escape(chunk)))
    log.line("time limit")


def serve_refuse(sock, log):
    scan = TelnetScan(log)
    end = time.monotonic() + LIMIT_S
    state, cmd = 0, 0
    while time.monotonic() < end:
        ready, _, _ = select.select([sock], [], [], 0.5)
        if not ready:
            continue
        data = sock.recv(4096)
        if not data:
            log.line("end")
            return
        scan.feed(data)
        for b in data:
            if state == 0:
                state = 1 if b == IAC else 0
            elif state == 1:
                cmd, state = b, (2 if b in NAMES else 0)
            else:
                state = 0
                if cmd == WILL:
                    sock.sendall(bytes([IAC, DONT if b == 44 else DO, b]))
                elif cmd == DO:
                    sock.sendall(bytes([IAC, WILL, b]))


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    port_file, log_file = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "play"
    log = Log(log_file)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    listener.settimeout(LIMIT_S)
    try:
        sock, _ = listener.accept()
    except socket.timeout:
        log.line("no client")
        return 1
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        if mode == "refuse":
            serve_refuse(sock, log)
        elif mode.startswith("close-after:"):
            serve_pyserial(sock, log, int(mode.split(":")[1]))
        else:
            serve_pyserial(sock, log, 0)
    finally:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
