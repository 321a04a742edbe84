// The example basin made a level polder (terrain flat at 1 m, twice the rain of autumn
// 2014, the table starting high) with tile drains at 1 m in every cell, 10 and 20 m
// apart, run over October to December: the closer drains take more water in December
// than the wider ones, hold the table lower and let less run off the surface (they once
// dried their own layer and then drained almost nothing while the field waterlogged).
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(TileDrainRun, CloserDrainsDrainMoreInALevelPolder) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    const std::string python = testsupport::Python();
    const auto make = testsupport::Run(python + " " + PLUVO_SOURCE_DIR + "/tests/app/combination_controls.py " +
                                       PLUVO_SOURCE_DIR + "/examples/basin " + dir.path().string() +
                                       " rain=2,gwini=6,from=20141001,split=20141031,to=20141231");
    ASSERT_EQ(make.exitCode, 0) << make.output;
    const std::string script = dir.file("polder.py");
    testsupport::WriteFile(script, R"PY(
import os, shutil, subprocess, sys

folder, pluvo = sys.argv[1], sys.argv[2]

def sums(path, month):
    """Sub-basin 2's sum over the month and its daily values of a statistics file."""
    rows = [l.split('\t') for l in open(path).read().split('\n')[3:] if l.strip()]
    values = [float(r[5]) for r in rows if int(r[1]) == month]
    return sum(values), values

result = {}
for spacing in (10, 20):
    run = os.path.join(folder, 'd%d' % spacing)
    shutil.copytree(os.path.join(folder, 'straight'), run)
    lines = open(os.path.join(run, 'dem.asc')).read().split('\n')
    flat = lines[:6] + ['\t'.join(c if c.strip() in ('-9999', '') else '1' for c in l.split('\t')) for l in lines[6:]]
    open(os.path.join(run, 'dem.asc'), 'w').write('\n'.join(flat))
    control = open(os.path.join(run, 'control.txt')).read()
    for old, new in (('0           # tile drainage: off', '1           # tile drainage: on'),
                     ('[standard_grids]\n23\n', '[standard_grids]\n25\n'
                      'dd.asc drainage_depth readcode = 0 ; defaultValue = 1.0 ; fillcode = 0\n'
                      'ds.asc drainage_distance readcode = 0 ; defaultValue = %d ; fillcode = 0\n' % spacing)):
        assert old in control, old
        control = control.replace(old, new, 1)
    open(os.path.join(run, 'control.txt'), 'w').write(control)
    env = dict(os.environ, OMP_NUM_THREADS='2', OMP_WAIT_POLICY='passive')
    done = subprocess.run([pluvo, 'control.txt'], cwd=run, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        print(done.stdout.decode()[-3000:])
        sys.exit(2)
    drained, _ = sums(os.path.join(run, 'qdrain.stat'), 12)
    direct, _ = sums(os.path.join(run, 'qd.stat'), 12)
    _, tables = sums(os.path.join(run, 'gwstand.stat'), 12)
    result[spacing] = (drained, direct, sum(tables) / len(tables))
    print('spacing %d m: December drainage %.1f mm, direct runoff %.1f mm, mean table %.3f m' %
          ((spacing,) + result[spacing]))
ok = (result[10][0] > result[20][0] and result[10][1] <= result[20][1] + 0.1 and
      result[10][2] <= result[20][2] + 0.005)
sys.exit(0 if ok else 1)
)PY");
    const auto run = testsupport::Run(python + " " + script + " " + dir.path().string() + " " + PLUVO_BINARY);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    RecordProperty("polder", run.output);
}

// Drains at 0.8 m, 5 m apart, through November 2012 (three times its rain) with four
// soil sub-steps: the monthly sums of the drain flow, the recharge, the direct runoff and
// the interflow hold the water of every sub-step, as the daily statistics of the same
// run do (they once held one sub-step a day, a quarter of it). A sum over a period of each flux grid is mm over
// that period whatever the sub-step count.
TEST(TileDrainRun, MonthlySumGridsOfSubsteppedFluxesHoldTheStatisticsWater) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    const std::string script = dir.file("monthly.py");
    testsupport::WriteFile(script, R"PY(
import os, re, shutil, subprocess, sys

example, folder, pluvo = sys.argv[1], sys.argv[2], sys.argv[3]
run = os.path.join(folder, 'run')
shutil.copytree(example, run)
path = os.path.join(run, 'control.txt')
control = open(path).read()
edits = [
    ('[model_time]\n24      # start hour: daily rows are stamped with hour 24, the end of the day\n1       # start day\n'
     '1       # start month\n2012    # start year\n24      # end hour\n31      # end day\n12      # end month\n'
     '2015    # end year', '[model_time]\n24\n1\n11\n2012\n24\n30\n11\n2012'),
    ('0           # tile drainage: off', '1           # tile drainage: on'),
    ('[standard_grids]\n23\n', '[standard_grids]\n25\n'
     'dd.asc drainage_depth readcode = 0 ; defaultValue = 0.8 ; fillcode = 0\n'
     'ds.asc drainage_distance readcode = 0 ; defaultValue = 5 ; fillcode = 0\n'),
    ('[soil_surface_groundwater_substeps]\n1', '[soil_surface_groundwater_substeps]\n4'),
    ('1.0                             # scaling factor\nprecipitation.stat',
     '3.0                             # scaling factor\nprecipitation.stat'),
]
for grid in ('gwn.asc ', 'qdrain.asc ', 'qd.asc ', 'qi.asc '):
    m = re.search(re.escape(grid) + r'[^\n]*\n0 ', control)
    assert m, grid
    edits.append((m.group(0), m.group(0)[:-2] + '30 '))
for old, new in edits:
    assert old in control, old
    control = control.replace(old, new, 1)
open(path, 'w').write(control)
env = dict(os.environ, OMP_NUM_THREADS='2', OMP_WAIT_POLICY='passive')
done = subprocess.run([pluvo, 'control.txt'], cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
if done.returncode != 0:
    print(done.stdout.decode()[-3000:])
    sys.exit(2)

def statistic(name):
    """The domain column (the last) summed over the days of the month."""
    rows = [l.split('\t') for l in open(os.path.join(run, name)).read().split('\n')[3:] if l.strip()]
    assert len(rows) == 30, (name, len(rows))
    return sum(float(r[-1]) for r in rows)

def grid_mean(name):
    """The mean of an ASCII grid over its cells with data."""
    lines = open(os.path.join(run, name)).read().split('\n')
    head = {l.split()[0].lower(): float(l.split()[1]) for l in lines[:6]}
    values = [float(v) for l in lines[6:] for v in l.split()]
    cells = [v for v in values if v != head['nodata_value']]
    return sum(cells) / len(cells)

bad = 0
for stat, grid in (('qdrain.stat', 'qdrain_1211.sum'), ('gwn.stat', 'gwn_1211.sum'), ('qd.stat', 'qd_1211.sum'),
                   ('qi.stat', 'qi_1211.sum')):
    s, g = statistic(stat), grid_mean(grid)
    ok = abs(g - s) <= 0.01 * abs(s) + 1e-6 and s > 0.1
    bad += not ok
    print('%-16s %10.4f mm   %-12s %10.4f mm   %s' % (grid, g, stat, s, 'ok' if ok else 'DIFFERENT'))
print('the drains gave %.1f mm' % statistic('qdrain.stat'))
sys.exit(1 if bad or statistic('qdrain.stat') < 10 else 0)
)PY");
    const auto run = testsupport::Run(std::string(testsupport::Python()) + " " + script + " " + PLUVO_SOURCE_DIR +
                                      "/examples/basin " + dir.path().string() + " " + PLUVO_BINARY);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    RecordProperty("monthly", run.output);
}
