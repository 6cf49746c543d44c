"""The real installer with a real docker client whose engine has not been started (in a
namespace of its own, real_engine.py): `docker info` fails for real and the installer asks.

Run alone: ctest --test-dir build/test -L engine (or python3 test_engine_not_running.py as root).
"""

import os
import sys
import tempfile

import real_engine

sys.path.insert(0, os.path.join(real_engine.HERE, "..", "e2e"))
import harness  # noqa: E402


class EngineNotRunningTest(real_engine.EngineTestCase):
    start_engine = False

    def test_declining_the_start_ends_the_run(self):
        work = tempfile.mkdtemp(dir=self.world.tmp)
        proc = self.run_in_engine([harness.INSTALLER_E2E], input=b"n\n", cwd=work,
                                  extra_env={"HOME": work})
        result = harness.Result(harness.INSTALLER_E2E, b"n\n", proc.returncode, proc.stdout,
                                proc.stderr)
        self.assertEqual(result.stdout, "Docker is already installed - good!\n"
                         "Docker is not running. Do you want to start it? (y/n): \n",
                         result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(os.listdir(work), [])


if __name__ == "__main__":
    real_engine.main()
