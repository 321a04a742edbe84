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
