"""Runs of the example basin whose period grids are checked against the statistics of
the same quantity, or against the same run at another sub-step count.

    period_grid_check.py <example folder> <work folder> <pluvo> substeps
    period_grid_check.py <example folder> <work folder> <pluvo> thaw

substeps: layered snow (the manual's pair with its heat transport), surface routing and
groundwater flow over November 2012, run with one and with four soil
sub-steps. With one sub-step the monthly sum grids of direct runoff (qd) and of the snow
cover's outflow hold what their statistics sum over the month; with four, the monthly
sums of the groundwater balance and flow grids, of the soil's baseflow and of the layered
pack's melt hold what the daily run's do, and the melt's what its statistic sums.

thaw: a pack built in a cold, snowy January and February 2013 (stations 6 K colder,
precipitation x 4) thaws from 1 March (4 K warmer), degree-day melt with and without
the manual's layered pair. Over 1-15 March, in the sub-basins whose pack lasts (every
day melts), the layered pack's melt statistic holds the cover's outflow, what the pack
lost and received less its snow evaporation, and the melt of both packs agrees where
their losses do.
"""
import os
import re
import shutil
import subprocess
import sys

example, folder, pluvo, case = sys.argv[1:5]
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def manual_block(first):
    """The manual's indented block that starts with the line `first`."""
    text = open(os.path.join(source, 'docs', 'control-file.md')).read()
    at = text.index('\n    ' + first + '\n') + 1
    block = []
    for line in text[at:].split('\n'):
        if not line.startswith('    '):
            break
        block.append(line[4:])
    return '\n'.join(block) + '\n'


def replace(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def writecode(text, grid, code):
    """The writecode line after the grid's file-name line becomes code."""
    m = re.search(r'\n' + re.escape(grid) + r'[^\n]*\n(\d+)', text)
    assert m, grid
    return text[:m.start(1)] + str(code) + text[m.end(1):]


def prepare(name, control):
    run = os.path.join(folder, name)
    shutil.copytree(example, run)
    open(os.path.join(run, 'control.txt'), 'w').write(control)
    return run


def execute(run):
    env = dict(os.environ, OMP_NUM_THREADS='2', OMP_WAIT_POLICY='passive')
    done = subprocess.run([pluvo, 'control.txt'], cwd=run, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        print(done.stdout.decode()[-3000:])
        sys.exit(2)


def rows(run, name):
    """Date and values of every line of a statistics file."""
    out = []
    for line in open(os.path.join(run, name)).read().split('\n')[3:]:
        f = line.split()
        if len(f) > 4:
            out.append(((int(f[0]), int(f[1]), int(f[2])), [float(v) for v in f[4:]]))
    return out


def statistic(run, name, month, column=-1):
    """A column of a statistics file (the domain's, the last, by default) summed over
    the days of a month (year, month), or of a range of dates."""
    first, last = month if isinstance(month[0], tuple) else ((month[0], month[1], 1), (month[0], month[1], 31))
    return sum(v[column] for d, v in rows(run, name) if first <= d <= last)


def grid_mean(run, name):
    """The mean of an ASCII grid over its cells with data."""
    lines = open(os.path.join(run, name)).read().split('\n')
    head = {l.split()[0].lower(): float(l.split()[1]) for l in lines[:6]}
    cells = [float(v) for l in lines[6:] for v in l.split() if float(v) != head['nodata_value']]
    return sum(cells) / len(cells)


bad = 0


def check(what, value, reference, tolerance, floor=0.0, absolute=1e-4):
    """value within tolerance (relative) of a reference of at least floor."""
    global bad
    ok = abs(value - reference) <= tolerance * abs(reference) + absolute and abs(reference) >= floor
    bad += not ok
    print('%-50s %12.6g   against %12.6g   %s' % (what, value, reference, 'ok' if ok else 'DIFFERENT'))


base = open(os.path.join(example, 'control.txt')).read()
heat, layered, properties = (manual_block(s) for s in ('[heat_transfer]', '[LayeredSnowModel]',
                                                       '[LayeredSnowProperties]'))


def period(text, start, end):
    """Model time from start to end (day, month, year)."""
    old = text[text.index('[model_time]'):text.index('[zone_grid]')]
    new = '[model_time]\n24\n%d\n%d\n%d\n24\n%d\n%d\n%d\n\n' % (start + end)
    return text.replace(old, new, 1)


if case == 'substeps':
    c = period(base, (1, 11, 2012), (30, 11, 2012))
    c = replace(c, '0               # switch: on in the groundwater run', '1               # switch: on')
    for grid, code in (('qd.asc', 30), ('snow_outflow.asc', 30), ('snow_melt.asc', 30), ('gw_balance_1.asc', 30),
                       ('gw_balance_2.asc', 30), ('gw_flow_x_1.asc', 70), ('deltagw.asc', 30)):
        c = writecode(c, grid, code)
    c = replace(c, 'snow_melt.stat 0', 'snow_melt.stat 5001')
    c += '\n' + heat + '\n' + layered + '\n' + properties
    runs = {}
    for n in (1, 4):
        text = replace(c, '[soil_surface_groundwater_substeps]\n1', '[soil_surface_groundwater_substeps]\n%d' % n)
        runs[n] = prepare('substeps_%d' % n, text)
        execute(runs[n])
    one, four = runs[1], runs[4]
    for (y, m) in ((2012, 11),):
        tag = '%02d%02d' % (y % 100, m)
        # One sub-step: a period grid holds its statistic's water.
        check('qd_%s.sum, one sub-step (qd.stat)' % tag, grid_mean(one, 'qd_%s.sum' % tag),
              statistic(one, 'qd.stat', (y, m)), 0.01)
        check('snow_outflow_%s.sum, one sub-step' % tag, grid_mean(one, 'snow_outflow_%s.sum' % tag),
              statistic(one, 'snow_outflow.stat', (y, m)), 0.01)
        # Four sub-steps: the groundwater's period grids hold every sub-step, as the daily
        # run's do.
        for k in (1, 2):
            name = 'gw_balance_%d_%s.sum' % (k, tag)
            check(name + ', four sub-steps (daily run)', grid_mean(four, name), grid_mean(one, name), 0.05)
        # The soil's baseflow [mm], which groundwater flow's exchange rate replaces in the
        # grid after the soil's sub-step: one output call a step, the daily run's water
        # within what the shorter sub-step changes.
        name = 'deltagw_%s.sum' % tag
        check(name + ', four sub-steps (daily run)', grid_mean(four, name), grid_mean(one, name), 0.15, 0.5)
        name = 'gw_flow_x_1_%s.mit' % tag
        check(name + ', four sub-steps (daily run)', grid_mean(four, name), grid_mean(one, name), 0.10, 1e-12, 0)
        # The layered pack's melt: its grid holds its statistic's water, as the daily run's.
        check('snow_melt_%s.sum, four sub-steps' % tag, grid_mean(four, 'snow_melt_%s.sum' % tag),
              statistic(four, 'snow_melt.stat', (y, m)), 0.01)
        check('snow_melt_%s.sum, four sub-steps (daily run)' % tag, grid_mean(four, 'snow_melt_%s.sum' % tag),
              grid_mean(one, 'snow_melt_%s.sum' % tag), 0.05)
    sys.exit(1 if bad else 0)

if case == 'thaw':
    c = period(base, (1, 1, 2013), (15, 3, 2013))
    c = replace(c, 'snow_melt.stat 0', 'snow_melt.stat 5001')
    runs = {}
    for name, blocks in (('layered', heat + '\n' + layered + '\n' + properties), ('plain', heat)):
        runs[name] = prepare(name, c + '\n' + blocks)
        # Stations 6 K colder and four times the precipitation in January and February,
        # 4 K warmer from March.
        for station, change in (('temperature_daily.txt', lambda v, m: v + (4.0 if m == '3' else -6.0)),
                                ('precipitation_daily.txt', lambda v, m: v if m == '3' else 4 * v)):
            path = os.path.join(runs[name], station)
            out = []
            for line in open(path).read().split('\n'):
                f = line.split()
                if len(f) == 6 and f[0] == '2013' and f[1] in ('1', '2', '3'):
                    line = ' '.join(f[:4] + ['%.2f' % change(float(v), f[1]) for v in f[4:]])
                out.append(line)
            open(path, 'w').write('\n'.join(out))
        execute(runs[name])
    thaw = ((2013, 3, 1), (2013, 3, 15))
    terms = {}
    for name, run in runs.items():
        store = {d: v for d, v in rows(run, 'snow_storage.stat')}
        for z in range(3):
            loss = store[(2013, 2, 28)][z] - store[(2013, 3, 15)][z]
            gains = statistic(run, 'p_snow.stat', thaw, z) + statistic(run, 'p_rain.stat', thaw, z)
            evaporation = statistic(run, 'snow_evaporation.stat', thaw, z)
            melt = statistic(run, 'snow_melt.stat', thaw, z)
            terms[name, z] = (loss, gains, evaporation, melt, store[(2013, 3, 15)][z])
            print('%-8s sub-basin %d: pack lost %8.2f mm, snow and rain %7.2f, snow evaporation %6.2f, melt %8.2f'
                  % (name, z + 1, loss, gains, evaporation, melt))
    checked = 0
    for z in range(3):
        loss, gains, evaporation, melt, left = terms['layered', z]
        # Where the pack lasts the thaw every day melts, and the melt statistic holds the
        # cover's outflow: what the pack lost and received less its evaporation (where it
        # melts out, the rain of the days after falls on bare ground: the lowest cells of
        # a sub-basin whose pack lasts leave a per cent or two so).
        if left < 20:
            continue
        checked += 1
        check('layered melt, sub-basin %d (loss + snow + rain - evap.)' % (z + 1), melt, loss + gains - evaporation,
              0.03, 50.0)
        # Where both packs lose the same, both melt the same.
        plain = terms['plain', z]
        if abs(loss - plain[0]) <= 0.05 * abs(plain[0]):
            checked += 1
            check('layered melt, sub-basin %d (melt without layers)' % (z + 1), melt, plain[3], 0.05, 50.0)
    sys.exit(1 if bad or checked < 3 else 0)

sys.exit('unknown case ' + case)
