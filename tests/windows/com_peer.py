#!/usr/bin/python3
"""The far end of a COM port under wine: a pseudo-terminal whose other side a
Windows test reaches as COMn (scripts/windows.sh maps COMn to the link
LINK_DIR/COMn), driven by that test over a control connection on 127.0.0.1.

    com_peer.py LINK_DIR COMn COMMAND [ARG...]     (LINK_DIR -: $INTLZR_COM_LINK_DIR)

Runs COMMAND with INTLZR_PEER=127.0.0.1:PORT and returns its exit status.
Commands, one line each, each answered with one line:
    termios            the tty as the port left it: ispeed ospeed csize parenb
                       parodd cstopb crtscts ixon ixoff icanon echo opost
    send HEX           writes the bytes to the port's far end          -> ok
    recv N MS          up to N bytes that arrive within MS ms          -> HEX or -
    hangup             closes the far end (an adapter pulled out)      -> ok
    reopen             a new pseudo-terminal behind the link           -> ok
Every wait is bounded; the peer ends with its command.
"""
import os
import select
import socket
import subprocess
import sys
import termios
import time
import tty


class Pty:
    def __init__(self, link):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        attrs[4] = attrs[5] = termios.B9600  # the port's own rate before the test's
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        name = os.ttyname(slave)
        os.close(slave)  # the Windows side opens it by the link
        tmp = link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(name, tmp)
        os.replace(tmp, link)

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None


def describe(fd):
    iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(fd)
    sizes = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
    values = [("ispeed", ispeed), ("ospeed", ospeed), ("csize", sizes[cflag & termios.CSIZE]),
              ("parenb", int(bool(cflag & termios.PARENB))), ("parodd", int(bool(cflag & termios.PARODD))),
              ("cstopb", int(bool(cflag & termios.CSTOPB))), ("crtscts", int(bool(cflag & termios.CRTSCTS))),
              ("ixon", int(bool(iflag & termios.IXON))), ("ixoff", int(bool(iflag & termios.IXOFF))),
              ("icanon", int(bool(lflag & termios.ICANON))), ("echo", int(bool(lflag & termios.ECHO))),
              ("opost", int(bool(oflag & termios.OPOST)))]
    return " ".join("%s=%d" % v for v in values)


def answer(pty, link, line):
    words = line.split()
    if not words:
        return "?"
    if words[0] == "termios" and pty.master is not None:
        return describe(pty.master)
    if words[0] == "send" and pty.master is not None:
        os.write(pty.master, bytes.fromhex(words[1]))
        return "ok"
    if words[0] == "recv" and pty.master is not None:
        want, end = int(words[1]), time.monotonic() + min(int(words[2]), 10000) / 1000
        got = b""
        while len(got) < want:
            left = end - time.monotonic()
            if left <= 0 or not select.select([pty.master], [], [], left)[0]:
                break
            got += os.read(pty.master, want - len(got))
        return got.hex() or "-"
    if words[0] == "hangup":
        pty.close()
        return "ok"
    if words[0] == "reopen":
        pty.close()
        pty.__init__(link)
        return "ok"
    return "?"


def main():
    link_dir, port, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    if link_dir == "-":  # where scripts/windows.sh keeps the links
        link_dir = os.environ["INTLZR_COM_LINK_DIR"]
    link = os.path.join(link_dir, port)
    pty = Pty(link)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    env = dict(os.environ, INTLZR_PEER="127.0.0.1:%d" % server.getsockname()[1])
    child = subprocess.Popen(command, env=env)
    clients, buffers = [], {}
    while child.poll() is None:
        ready = select.select([server] + clients, [], [], 0.2)[0]
        for s in ready:
            if s is server:
                c, _ = server.accept()
                clients.append(c)
                buffers[c] = b""
                continue
            data = s.recv(4096)
            if not data:
                clients.remove(s)
                s.close()
                continue
            buffers[s] += data
            while b"\n" in buffers[s]:
                line, buffers[s] = buffers[s].split(b"\n", 1)
                s.sendall((answer(pty, link, line.decode()) + "\n").encode())
    pty.close()
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
