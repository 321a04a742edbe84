"""Sends the model a signal at a point of its run that does not depend on timing.

    signal_driver.py [--ignore SIG] <program> <trigger> <SIG|none> <argument>...

Runs <program> <argument>... -diagfile:diag.fifo in the working folder with standard
input /dev/null and the console in console.txt. The diagnostics file is a named pipe of
one page that this driver reads until <trigger> has come; then it stops reading, so the
program stops at its next page of diagnostics, at the latest, and cannot pass that point
(the rest of a run's set-up, say) before the signal has come. The driver sends the
signal (none: no signal), reads the diagnostics to their end into diag.xml and prints
"sent=0|1", "ignored=<the program's ignored signals, as /proc shows them, hex>" and
"exit=<code>" (-1: killed after two minutes). The program starts with SIGINT, SIGTERM
and SIGHUP at their default actions, whatever this driver was started with, except the
one named with --ignore, which it is started with ignored (as nohup or a background job
of a script starts a program).
"""
import fcntl
import os
import select
import signal
import subprocess
import sys
import threading
import time


def main():
    args = sys.argv[1:]
    ignore = None
    if args[:1] == ["--ignore"]:
        ignore = getattr(signal, "SIG" + args[1])
        args = args[2:]
    program, trigger, sig = args[0], args[1].encode(), args[2]
    fifo = "diag.fifo"
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)

    def start():
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN if s == ignore else signal.SIG_DFL)

    with open("console.txt", "wb") as console:
        p = subprocess.Popen([program] + args[3:] + ["-diagfile:" + fifo], stdin=subprocess.DEVNULL,
                             stdout=console, stderr=subprocess.STDOUT, preexec_fn=start)
    killer = threading.Timer(120, p.kill)
    killer.start()
    diag, sent, ignored = b"", False, ""

    def pump(until_trigger):
        """Reads the diagnostics (one byte at a time up to the trigger, so that nothing
        after it is taken) until the trigger has come (True) or the program has ended and
        its diagnostics are read to their end (False)."""
        nonlocal diag
        while not (until_trigger and trigger in diag):
            try:
                chunk = os.read(fd, 1 if until_trigger else 65536)
            except BlockingIOError:
                chunk = None  # the program holds the pipe open and writes nothing now
            if chunk:
                diag += chunk
            elif chunk is None:
                select.select([fd], [], [], 0.05)
            elif p.poll() is not None:
                return False  # no writer any more, and nothing left
            else:
                time.sleep(0.01)  # the program has not opened the pipe yet
        return True

    if pump(True):
        for line in open("/proc/%d/status" % p.pid):
            if line.startswith("SigIgn:"):
                ignored = line.split()[1]
        if sig != "none":
            p.send_signal(getattr(signal, "SIG" + sig))
        sent = True
    pump(False)
    code = p.wait()
    killer.cancel()
    os.close(fd)
    os.remove(fifo)
    open("diag.xml", "wb").write(diag)
    print("sent=%d" % sent)
    print("ignored=%s" % ignored)
    print("exit=%d" % (-1 if code < 0 else code))


if __name__ == "__main__":
    main()
