#!/usr/bin/python3
"""The Ardour checks' preparations: which work folders they empty or refuse, which bundle a path names, and how long
they wait for a bundle to age, on their own and through run_check.py as ctest and a developer run it."""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

import ardour_setup
from ardour_setup import WORK_MARKER, StepFailed, bundle_from_argument, prepare_work_folder, settle

HERE = pathlib.Path(__file__).resolve().parent


def make_bundle(root, age):
    """A folder shaped like a VST3 bundle whose files were all last changed `age` seconds ago (negative: ahead)."""
    bundle = root / "FAKE.vst3"
    binary = bundle / "Contents/x86_64-linux/FAKE.so"
    binary.parent.mkdir(parents=True)
    binary.write_bytes(b"not a module")
    stamp = time.time() - age
    for path in (binary, binary.parent, bundle / "Contents", bundle):
        os.utime(path, (stamp, stamp))
    return bundle


class WorkFolder(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))

    def test_folders_the_check_may_use_end_empty_and_marked(self):
        def marked_with_files(folder):
            (folder / "session-48000").mkdir(parents=True)
            (folder / "session-48000/old.ardour").write_text("old")
            (folder / WORK_MARKER).write_text("")

        cases = [("new, parents too", lambda folder: None, "a/b/work"),
                 ("existing and empty", lambda folder: folder.mkdir(parents=True), "work"),
                 ("made by an earlier run", marked_with_files, "work")]
        for name, make, relative in cases:
            with self.subTest(name):
                folder = self.root / name / relative
                make(folder)
                prepare_work_folder(folder)
                self.assertEqual([p.name for p in folder.iterdir()], [WORK_MARKER])

    def test_folders_the_check_did_not_make_are_refused_untouched(self):
        source = self.root / "source"
        (source / "tests").mkdir(parents=True)
        (source / "README.md").write_text("keep")
        (source / "tests/x.py").write_text("keep")
        marked = self.root / "marked"
        marked.mkdir()
        (marked / WORK_MARKER).write_text("")
        link = self.root / "link"
        link.symlink_to(marked)
        a_file = self.root / "file"
        a_file.write_text("keep")
        for folder, reason in ((source, "not empty"), (link, "not a folder"), (a_file, "not a folder")):
            with self.subTest(folder.name):
                before = sorted(str(p) for p in folder.rglob("*")) if folder.is_dir() else []
                with self.assertRaisesRegex(StepFailed, reason):
                    prepare_work_folder(folder)
                self.assertEqual(sorted(str(p) for p in folder.rglob("*")) if folder.is_dir() else [], before)
        self.assertEqual((source / "README.md").read_text(), "keep")
        self.assertEqual(a_file.read_text(), "keep")
        self.assertTrue((marked / WORK_MARKER).exists())


class Settle(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))

    def test_waits_until_two_seconds_old_and_gives_up_on_a_future_date(self):
        # (bundle age in seconds, shortest and longest wait allowed, refused)
        cases = [(10.0, 0.0, 0.2, False),
                 (0.0, 1.5, 2.5, False),
                 (-ardour_setup.SETTLE_LIMIT, 0.0, 0.2, True),
                 (-3600.0, 0.0, 0.2, True)]
        for age, shortest, longest, refused in cases:
            with self.subTest(age=age):
                bundle = make_bundle(self.root / f"age{age}", age)
                started = time.monotonic()
                if refused:
                    with self.assertRaisesRegex(StepFailed, r"settle: .*FAKE\.vst3.* ahead of the clock"):
                        settle(bundle)
                else:
                    settle(bundle)
                self.assertGreaterEqual(time.monotonic() - started, shortest)
                self.assertLessEqual(time.monotonic() - started, longest)

    def test_a_smaller_limit_is_kept(self):
        bundle = make_bundle(self.root, 0.0)
        started = time.monotonic()
        with self.assertRaisesRegex(StepFailed, "over the 1 s allowed"):
            settle(bundle, 1.0)
        self.assertLess(time.monotonic() - started, 0.2)


class BundleArgument(unittest.TestCase):
    def test_the_bundle_a_path_is_or_lies_in(self):
        root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        bundle = make_bundle(root, 10.0)
        not_a_bundle = root / "FILE.vst3"
        not_a_bundle.write_text("")
        cases = [(bundle, bundle), (bundle / "Contents/x86_64-linux/FAKE.so", bundle), (root, None),
                 (not_a_bundle, None), (root / "missing.vst3/x.so", None)]
        for given, expected in cases:
            with self.subTest(str(given.relative_to(root))):
                if expected is None:
                    with self.assertRaisesRegex(SystemExit, f"no .vst3 bundle at {given}"):
                        bundle_from_argument(given)
                else:
                    self.assertEqual(bundle_from_argument(given), expected.resolve())


class RunCheck(unittest.TestCase):
    """run_check.py as ctest runs it, with a bundle that never gets as far as Ardour."""

    def setUp(self):
        self.root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        self.temp = self.root / "tmp"
        self.temp.mkdir()

    def run_check(self, bundle, work):
        started = time.monotonic()
        result = subprocess.run([sys.executable, str(HERE / "run_check.py"), str(bundle), "/bin/false", str(work)],
                                capture_output=True, text=True, timeout=60, env=dict(os.environ, TMPDIR=self.temp))
        return result, time.monotonic() - started

    def test_refuses_a_folder_it_did_not_make(self):
        work = self.root / "tree"
        (work / "src").mkdir(parents=True)
        (work / "src/main.cpp").write_text("int main() {}")
        result, _ = self.run_check(make_bundle(self.root, 10.0), work)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("was not made by this check", result.stderr)
        self.assertEqual((work / "src/main.cpp").read_text(), "int main() {}")

    def test_a_bundle_dated_ahead_fails_at_once_and_leaves_no_home(self):
        result, took = self.run_check(make_bundle(self.root, -86400.0), self.root / "work")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("settle: ", result.stdout)
        self.assertIn("ahead of the clock", result.stdout)
        self.assertLess(took, 30.0)
        self.assertEqual(list(self.temp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
