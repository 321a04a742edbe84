#!/usr/bin/env python3
"""A coupling partner for the restart tests: starts pluvo on a control file in the
model's folder and answers every exchange there with the drain depth 1.6 m in the grid
file and "Command=Continue;" in the semaphore file the control file names (each under a
temporary name first, then renamed), until the model says "Command=Finish;".

    coupling_restart_partner.py <pluvo> <model folder> <control> --grid FILE --semaphore FILE
        --answer FILE --watch FILE [--stall K --signal TERM|HUP|INT]

FILE names are taken from the model's folder. With --stall K it answers K exchanges, then
waits until the model waits for exchange K + 1 and sends it the signal. Prints per answer
"exchange K: <model's semaphore text> | sum <sum of the watched grid>", then
"exit=<model's status>" and "finish=<the model's semaphore text, or none>".
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools"))
from coupling_partner import grid_sum, grid_text, write_whole  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("model")
    p.add_argument("folder")
    p.add_argument("control")
    p.add_argument("--grid", required=True)
    p.add_argument("--semaphore", required=True)
    p.add_argument("--answer", required=True)
    p.add_argument("--watch", required=True)
    p.add_argument("--stall", type=int, default=0)
    p.add_argument("--signal", default="TERM")
    a = p.parse_args()
    os.chdir(a.folder)
    # The zone grid beside the grid sent gives its cells.
    template = os.path.join(os.path.dirname(os.path.abspath(a.grid)), "zones.asc")
    for stale in (a.semaphore, a.answer, a.answer + "_Done"):
        if os.path.exists(stale):
            os.remove(stale)
    console = a.control + ".console"
    # The model starts with the signals at their default actions (one it was started with
    # ignored would stay ignored), whatever this script was started with.
    def defaults():
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_DFL)
    model = subprocess.Popen([a.model, a.control, "-diagfile:" + a.control + ".xml"], stdout=open(console, "w"),
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, preexec_fn=defaults)
    # A model that never answers (it waits for files elsewhere) fails the test in two minutes.
    deadline = time.time() + 120
    exchange = 0
    try:
        while time.time() < deadline:
            exchange += 1
            if a.stall and exchange > a.stall:
                # The model waits for this exchange once it says so for the exchange-th time.
                while model.poll() is None and time.time() < deadline and \
                        open(console).read().count("waiting for external synchronisation file") < exchange:
                    time.sleep(0.02)
                time.sleep(0.2)
                model.send_signal(getattr(signal, "SIG" + a.signal))
                break
            write_whole(a.grid, grid_text(template, 1.6))
            write_whole(a.semaphore, "Command=Continue;\n")
            while not os.path.exists(a.answer) and model.poll() is None and time.time() < deadline:
                time.sleep(0.02)
            if not os.path.exists(a.answer):
                print("exchange %d: no answer from the model" % exchange)
                break
            answer = open(a.answer).read()
            os.remove(a.answer)
            total = "%.10g" % grid_sum(a.watch)[0] if os.path.exists(a.watch) else "none"
            print("exchange %d: %s | sum %s" % (exchange, answer, total), flush=True)
            if answer.startswith("Command=Finish;"):
                break
        status = model.wait(timeout=max(1, deadline - time.time()))
    finally:
        if model.poll() is None:
            model.kill()
            model.wait()
    print("exit=%d" % status)
    print("finish=%s" % (open(a.answer).read() if os.path.exists(a.answer) else "none"))


if __name__ == "__main__":
    main()
