"""prepare-kernel taking the guest's kernel from an unpacked kernel package:
the module layouts and compressions of Debian's releases (lib/modules with
plain .ko files on Debian 12, usr/lib/modules with .ko.xz on Debian 13),
and the skip, never a failure on a path, when a module is not there."""

import gzip
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PREPARE_KERNEL = Path(__file__).resolve().parent / "prepare-kernel"
MODULES = ("parport", "parport_pc", "ppdev", "pcspkr", "evdev")
# Where each module lies below the modules folder, as in Debian's package.
MODULE_DIRS = {"parport": "kernel/drivers/parport", "parport_pc": "kernel/drivers/parport",
               "ppdev": "kernel/drivers/char", "pcspkr": "kernel/drivers/input/misc",
               "evdev": "kernel/drivers/input"}
VERSION = "6.99.1+test-amd64"


def zstd_compress(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


COMPRESSIONS = {"": lambda data: data, ".xz": lzma.compress, ".zst": zstd_compress,
                ".gz": gzip.compress}


def module_bytes(name):
    """A module's content, different for each module so that a mix-up shows."""
    return b"\x7fELF fake module " + name.encode() + bytes(range(256)) * 4


def make_tree(root, modules_dir, suffix, leave_out=()):
    """A kernel package as dpkg-deb -x unpacks it: boot/vmlinuz-VERSION and
    the modules in MODULES_DIR/VERSION, each compressed by SUFFIX
    (none, .xz, .zst or .gz), less those in LEAVE_OUT."""
    (root / "boot").mkdir(parents=True)
    (root / "boot" / f"vmlinuz-{VERSION}").write_bytes(b"kernel image " + VERSION.encode())
    (root / "boot" / f"config-{VERSION}").write_text("CONFIG_PARPORT=m\n")
    base = root / modules_dir / VERSION
    for name in MODULES:
        if name in leave_out:
            continue
        folder = base / MODULE_DIRS[name]
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{name}.ko{suffix}").write_bytes(COMPRESSIONS[suffix](module_bytes(name)))
    (base / "modules.builtin").write_text("kernel/drivers/tty/vt/vt.ko\n")


def run(tree, cache, ci=None):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci is not None:
        env["CI"] = ci
    return subprocess.run([str(PREPARE_KERNEL), "--from-tree", str(tree), str(cache)],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class PrepareKernelTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="prepare-kernel-test."))
        self.addCleanup(shutil.rmtree, self.work)

    def test_each_layout_and_compression_gives_the_plain_modules(self):
        for modules_dir in ("lib/modules", "usr/lib/modules"):
            for suffix in COMPRESSIONS:
                with self.subTest(layout=modules_dir, compression=suffix or "none"):
                    case = self.work / (modules_dir.replace("/", "-") + (suffix or ".ko"))
                    make_tree(case / "tree", modules_dir, suffix)
                    cache = case / "cache"
                    result = run(case / "tree", cache)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual((cache / "version").read_text(), VERSION + "\n")
                    self.assertEqual((cache / "vmlinuz").read_bytes(),
                                     b"kernel image " + VERSION.encode())
                    self.assertEqual(sorted(p.name for p in (cache / "modules").iterdir()),
                                     sorted(f"{m}.ko" for m in MODULES))
                    for name in MODULES:
                        self.assertEqual((cache / "modules" / f"{name}.ko").read_bytes(),
                                         module_bytes(name), name)

    def test_a_missing_module_skips_with_its_name_outside_ci_and_fails_in_ci(self):
        make_tree(self.work / "tree", "usr/lib/modules", ".xz", leave_out=("ppdev",))
        for ci, status in ((None, 77), ("true", 1)):
            with self.subTest(ci=ci):
                cache = self.work / f"cache-{ci}"
                result = run(self.work / "tree", cache, ci)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("no module ppdev", result.stderr)
                # Not ready: a later run must not take the folder as complete.
                self.assertFalse((cache / "version").exists())

    def test_a_package_without_modules_for_its_kernel_skips(self):
        make_tree(self.work / "tree", "usr/lib/modules", ".xz")
        (self.work / "tree" / "usr/lib/modules" / VERSION).rename(
            self.work / "tree" / "usr/lib/modules" / "6.0.0-other")
        result = run(self.work / "tree", self.work / "cache")
        self.assertEqual(result.returncode, 77, result.stderr)
        self.assertIn(f"no modules for {VERSION}", result.stderr)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main()
