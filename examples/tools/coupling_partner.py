#!/usr/bin/env python3
"""A small coupling partner: starts pluvo on a control file with an [ExternalCoupling]
section and exchanges files with it as docs/coupling.md describes.

At every exchange it writes the grids it sends (one value on every cell of a template
grid, nodata elsewhere), each under a temporary name first and then renamed, and then
its semaphore file "Command=Continue;". It waits for the model's semaphore file,
reads and deletes it, reports the model's grids it was asked to watch, and goes on
until the model writes "Command=Finish;". With --finish-after N it asks the model to
finish after exchange N instead ("Command=Finish;" in its own semaphore file).

    coupling_partner.py <pluvo> <control file> --folder DIR --template zones.asc
        --send dd_in.asc=1.6 [--send dd_in.asc=0.3@3 ...] [--watch out_qdrain.asc ...]
        [--partner-semaphore partner.sem] [--model-semaphore model.sem]

--send FILE=VALUE sends VALUE from the first exchange on, FILE=VALUE@K from exchange K
on (exchanges are counted from 1). Prints one line per exchange:
    exchange K: model says Command=Continue; | out_qdrain.asc sum 12.5 cells 40
and "exit=<status>" of the model at the end. The partner's own exit status is 0 when the
model ended with 0 or 99 (finished on request).
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ascii_grid import read_grid  # noqa: E402


def write_whole(path, text):
    """Writes text under a temporary name and renames it: the model sees no half file."""
    temporary = path + ".partner-tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


def grid_text(template, value):
    header, head, rows = read_grid(template)
    nodata = head.get("nodata_value", -9999)
    out = [line for line in header]
    for row in rows:
        out.append(" ".join(str(nodata) if v == nodata else repr(value) for v in row))
    return "\n".join(out) + "\n"


def grid_sum(path):
    _, head, rows = read_grid(path)
    nodata = head.get("nodata_value", -9999)
    values = [v for row in rows for v in row if v != nodata]
    return sum(values), len(values)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("model")
    p.add_argument("control")
    p.add_argument("--folder", default=".")
    p.add_argument("--template", required=True, help="ASCII grid giving the cells the sent grids cover")
    p.add_argument("--send", action="append", default=[], help="FILE=VALUE or FILE=VALUE@EXCHANGE")
    p.add_argument("--watch", action="append", default=[], help="a grid file the model writes for the partner")
    p.add_argument("--partner-semaphore", default="partner.sem")
    p.add_argument("--model-semaphore", default="model.sem")
    p.add_argument("--finish-after", type=int, default=0)
    p.add_argument("--timeout", type=float, default=600, help="seconds to wait for one answer of the model")
    a = p.parse_args()

    os.chdir(a.folder)
    schedule = {}  # file -> [(from exchange, value)]
    for item in a.send:
        name, _, rest = item.partition("=")
        value, _, start = rest.partition("@")
        schedule.setdefault(name, []).append((int(start or 1), float(value)))
    for name in schedule:
        schedule[name].sort()
    # A semaphore file of an earlier run would let the model start at once.
    for stale in (a.partner_semaphore, a.model_semaphore, a.model_semaphore + "_Done"):
        if os.path.exists(stale):
            os.remove(stale)

    model = subprocess.Popen([a.model, a.control], stdout=open("model_console.txt", "w"),
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    exchange = 0
    try:
        while True:
            exchange += 1
            for name, steps in schedule.items():
                value = [v for start, v in steps if start <= exchange]
                if value:
                    write_whole(name, grid_text(a.template, value[-1]))
            command = "Finish" if a.finish_after and exchange >= a.finish_after else "Continue"
            write_whole(a.partner_semaphore, "Command=%s;\n" % command)
            waited = 0.0
            while not os.path.exists(a.model_semaphore) and model.poll() is None and waited < a.timeout:
                time.sleep(0.02)
                waited += 0.02
            if not os.path.exists(a.model_semaphore):
                print("exchange %d: no answer from the model" % exchange)
                break
            answer = open(a.model_semaphore).read()
            os.remove(a.model_semaphore)
            report = ["exchange %d: model says %s" % (exchange, answer)]
            for name in a.watch:
                if os.path.exists(name):
                    total, cells = grid_sum(name)
                    report.append("%s sum %.10g cells %d" % (name, total, cells))
            print(" | ".join(report), flush=True)
            if answer.startswith("Command=Finish;"):
                break
        status = model.wait(timeout=a.timeout)
    finally:
        if model.poll() is None:
            model.kill()
            model.wait()
    if os.path.exists(a.model_semaphore + "_Done"):
        os.remove(a.model_semaphore + "_Done")
    print("exit=%d" % status)
    return 0 if status in (0, 99) else 1


if __name__ == "__main__":
    sys.exit(main())
