"""What the Ardour checks prepare before Ardour runs: a work folder of their own, a private HOME that holds only
the bundle under test, and a bundle old enough for Ardour's VST3 cache."""
import os
import pathlib
import shutil
import sys
import time

# Written into every work folder a check makes; a folder that holds other files and not this one is refused.
WORK_MARKER = ".drovenmark-ardour-check"
# The longest settle() waits for the bundle to age; a normal wait after a build is under two seconds.
SETTLE_LIMIT = 5.0  # seconds


class StepFailed(Exception):
    pass


def add_bundle_argument(parser):
    parser.add_argument("bundle", type=pathlib.Path, help="the built DROVENMARK.vst3 (or a file inside it)")


def add_work_argument(parser, holds):
    """The work folder's argument; `holds` says what the check keeps in it."""
    parser.add_argument("work", type=pathlib.Path,
                        help=f"a folder for {holds} (emptied first when the check made it; any other folder that "
                             f"is not empty is refused)")


def bundle_from_argument(argument):
    """The .vst3 bundle folder that the path `argument` is or lies in; ends the check with a message when there is
    none."""
    given = pathlib.Path(argument).resolve()
    bundle = next((p for p in [given, *given.parents] if p.suffix == ".vst3"), None)
    if bundle is None or not bundle.is_dir():
        sys.exit(f"no .vst3 bundle at {argument}")
    return bundle


def prepare_work_folder(folder):
    """Empties the folder (or makes it) and marks it as the check's own. A folder that is not empty and lacks the
    marker is left untouched and refused: it was not made by a check (the source tree given by mistake, say)."""
    folder = pathlib.Path(folder)
    if folder.is_symlink() or (folder.exists() and not folder.is_dir()):
        raise StepFailed(f"work folder: {folder} is not a folder; give a folder for the check's files")
    if folder.exists() and any(folder.iterdir()):
        if not (folder / WORK_MARKER).is_file():
            raise StepFailed(f"work folder: {folder} is not empty and was not made by this check (no "
                             f"{WORK_MARKER} in it); give an empty or new folder, nothing was removed")
        shutil.rmtree(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / WORK_MARKER).write_text("Made by the Ardour check; emptied by its next run.\n")


def ardour_environment(home, bundle):
    """A private HOME (and XDG folders inside it) holding only the bundle under test in ~/.vst3."""
    (home / ".vst3").mkdir(parents=True)
    os.symlink(bundle, home / ".vst3" / bundle.name)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "VST3_PATH", "ARDOUR", "LADSPA", "LV2_PATH", "VST_PATH"))}
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"),
               XDG_DATA_HOME=str(home / ".local/share"))
    return env


def installed(env, bundle):
    """The bundle as Ardour finds it. Ardour looks its VST3 cache up by that path: the scanner is given it too."""
    return str(pathlib.Path(env["HOME"]) / ".vst3" / bundle.name)


def settle(bundle, limit=SETTLE_LIMIT):
    """Waits until every file of the bundle is at least two seconds old. Ardour keeps a module's cache entry
    only when the cache was written in a later second than the module: a scan in the same second as the
    link (a test run straight after a build) leaves Ardour finding no plug-in. Gives up at once, rather than
    wait past the limit, when a file is dated further ahead (a clock set back, or a file dated in the future)."""
    files = [bundle, *bundle.rglob("*")]
    newest = max(files, key=lambda path: path.stat().st_mtime)
    wait = newest.stat().st_mtime + 2.0 - time.time()
    if wait > limit:
        raise StepFailed(f"settle: {newest} is dated {wait - 2.0:.1f} s ahead of the clock; Ardour would not keep "
                         f"its scan, and waiting for it to be two seconds old would take {wait:.0f} s, over the "
                         f"{limit:.0f} s allowed (touch the bundle's files or check the clock)")
    if wait > 0:
        time.sleep(wait)
