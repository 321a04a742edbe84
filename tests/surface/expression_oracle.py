#!/usr/bin/env python3
"""Evaluates expressions written in Python's own notation, one per line, and prints
each value as a hex float. Where Python raises, the IEEE value is printed instead
(1/0 = inf, sqrt(-1) = nan, exp(1000) = inf), as a C evaluator gives it.

    expression_oracle.py <file>
"""
import math
import sys

INF = float("inf")
NAN = float("nan")


def div(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        if a == 0 or math.isnan(a):
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)


def ieee(f, x):
    try:
        return f(x)
    except OverflowError:
        return INF  # only exp overflows here
    except ValueError:
        if f in (math.log, math.log10) and x == 0:
            return -INF
        return NAN


def sign(x):
    return 1.0 if x > 0 else (-1.0 if x < 0 else 0.0)


def fact(n):
    return float(math.factorial(n))


names = {"div": div, "ieee": ieee, "sign": sign, "fact": fact, "math": math, "fmod": math.fmod}
with open(sys.argv[1]) as f:
    for line in f:
        value = float(eval(line, {"__builtins__": {"int": int, "float": float}}, names))
        print(value.hex())
