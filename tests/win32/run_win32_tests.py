#!/usr/bin/env python3
"""Runs velmora_win32_tests.exe under Wine with ptys as serial ports, and plays their other ends.

    run_win32_tests.py [path/to/velmora_win32_tests.exe] [gtest arguments...]

Ptys, linked as $WINEPREFIX/dosdevices/comN (every byte or block goes back XOR 0x5A):
    COM9  echo                        VELMORA_TEST_PTY
    COM8  CMyUsb2 frame simulator     VELMORA_TEST_USB_SIM_PTY
    COM7  silent sink                 VELMORA_TEST_SILENT_PTY
Windows need a display: without DISPLAY an Xvfb is started for the run.
Exits with the test program's exit code. WINEPREFIX defaults to /tmp/wp-velmora-win32.
"""
import os
import pty
import select
import subprocess
import sys
import threading
import time
import tty

ECHO_MASK = 0x5A
BLOCK = 64
IDENTIFY = 0xF0
SIM_VENDOR = 0x10C4
TWO_BLOCKS = 0xE1
SECOND_BLOCK_TAG = 0xE2


def masked(data):
    return bytes(b ^ ECHO_MASK for b in data)


class End:
    """The master side of one pty, and what it does with the bytes it receives."""

    def __init__(self, com, env_name, role):
        self.com = com
        self.env_name = env_name
        self.role = role
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)  # no echo, no line editing: bytes pass untouched
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        self.pending = b""

    def serve(self, data):
        if self.role == "echo":
            write_all(self.master, masked(data))
        elif self.role == "usb-sim":
            self.pending += data
            while len(self.pending) >= BLOCK:
                block, self.pending = self.pending[:BLOCK], self.pending[BLOCK:]
                self.answer_block(block)
        # silent: drop everything

    def answer_block(self, block):
        if block[0] == IDENTIFY:
            reply = bytes([IDENTIFY, SIM_VENDOR & 0xFF, SIM_VENDOR >> 8]) + bytes(BLOCK - 3)
            write_all(self.master, reply)
        elif block[0] == TWO_BLOCKS:
            second = bytes([SECOND_BLOCK_TAG]) + bytes(range(1, BLOCK))
            write_all(self.master, masked(block) + second)
        else:
            # In pieces, so the reader has to reassemble the block.
            reply = masked(block)
            for start, end in ((0, 5), (5, 40), (40, BLOCK)):
                write_all(self.master, reply[start:end])
                time.sleep(0.005)


def write_all(fd, data):
    while data:
        n = os.write(fd, data)
        data = data[n:]


# wineserver opens a serial device without O_NOCTTY, so a pty that is nobody's controlling terminal
# becomes wineserver's, and closing the master then sends it SIGHUP (a dump of all its objects).
# A session leader that holds the pty as its own controlling terminal prevents that.
CTTY_HOLDER = ("import os, sys; os.setsid(); fd = os.open(sys.argv[1], os.O_RDWR); "
               "print('held', flush=True); sys.stdin.read()")


def hold_as_controlling_terminal(path):
    holder = subprocess.Popen([sys.executable, "-c", CTTY_HOLDER, path],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    holder.stdout.readline()  # the pty is held before Wine can open it
    return holder


def link_com_port(prefix, com, target):
    link = os.path.join(prefix, "dosdevices", "com%d" % com)
    temp = link + ".tmp"
    if os.path.lexists(temp):
        os.unlink(temp)
    os.symlink(target, temp)
    os.replace(temp, link)


def start_xvfb(env):
    """Starts Xvfb on a free display and points env at it; returns the process."""
    for number in range(90, 140):
        if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                env["DISPLAY"] = ":%d" % number
                return xvfb
            if xvfb.poll() is not None:
                break
            time.sleep(0.05)
        if xvfb.poll() is None:
            xvfb.terminate()
            xvfb.wait()
    sys.stderr.write("could not start Xvfb; window tests will fail\n")
    return None


def serve_forever(ends, stop):
    by_fd = {end.master: end for end in ends}
    while not stop.is_set():
        ready, _, _ = select.select(list(by_fd), [], [], 0.1)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            if data:
                by_fd[fd].serve(data)


def make_prefix(prefix, env):
    """A copy of the end-to-end level's booted prefix (made once per machine), or a new one."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
    try:
        import harness
        harness.copy_prefix(harness.prefix_template(None), prefix, env.get("HOME", "/root"))
        return
    except Exception as e:  # a prefix booted here serves as well, only later
        sys.stderr.write("no prepared prefix (%s): booting one\n" % e)
    subprocess.run(["wineboot", "-i"], env=env, check=False)
    subprocess.run(["wineserver", "-w"], env=env, check=False)


def main(argv):
    exe = argv[1] if len(argv) > 1 else os.path.join(os.getcwd(), "velmora_win32_tests.exe")
    exe = os.path.abspath(exe)
    if not os.path.exists(exe):
        sys.stderr.write("no test program at %s (build velmora_win32_tests first)\n" % exe)
        return 2
    env = dict(os.environ)
    prefix = env.setdefault("WINEPREFIX", "/tmp/wp-velmora-win32")
    env.setdefault("WINEDEBUG", "-all")
    xvfb = None if env.get("DISPLAY") else start_xvfb(env)
    if not os.path.isdir(os.path.join(prefix, "dosdevices")):
        make_prefix(prefix, env)

    ends = [End(9, "VELMORA_TEST_PTY", "echo"),
            End(8, "VELMORA_TEST_USB_SIM_PTY", "usb-sim"),
            End(7, "VELMORA_TEST_SILENT_PTY", "silent")]
    holders = [hold_as_controlling_terminal(end.path) for end in ends]
    for end in ends:
        link_com_port(prefix, end.com, end.path)
        env[end.env_name] = end.path

    stop = threading.Event()
    server = threading.Thread(target=serve_forever, args=(ends, stop), daemon=True)
    server.start()
    try:
        result = subprocess.run(["wine", exe] + argv[2:], env=env, cwd=os.path.dirname(exe))
    finally:
        stop.set()
        server.join(timeout=2)
        for holder in holders:
            holder.stdin.close()
            holder.wait()
        for end in ends:
            os.close(end.master)
            os.close(end.slave)
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
    return result.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
