"""Runs one end-to-end test file for CTest: `run_e2e.py test_foo` from this directory.

Exit status 0 when the file's tests passed, 1 when one failed or the file could not be loaded,
and SKIPPED when nothing was tested here: every test of the file skipped, or the file skipped
as a whole (a module- or class-level skip). CTest reports that status as a skipped test
(SKIP_RETURN_CODE in tests/CMakeLists.txt) instead of a passed one. A file in which some cases
ran and others skipped passes, with those cases listed as skipped.
"""

import sys
import unittest

SKIPPED = 77


def outcome(result):
    """The exit status for a finished `result`."""
    if not result.wasSuccessful():
        return 1
    # A skipped test counts in testsRun; a skip of a whole class or module, and a skipped
    # subtest of a test that ran, do not stand for a test of their own.
    whole_tests_skipped = sum(1 for test, _ in result.skipped
                              if isinstance(test, unittest.TestCase)
                              and not isinstance(test, unittest.case._SubTest))
    if result.testsRun - whole_tests_skipped > 0:
        return 0
    if result.skipped:
        return SKIPPED
    print("no test found", file=sys.stderr)
    return 1


def main(argv):
    if len(argv) != 2:
        print("usage: run_e2e.py <test module>", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    return outcome(unittest.TextTestRunner(verbosity=2).run(suite))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
