#!/usr/bin/env python3
"""Tests of ruzaviz.exe under Wine, run by ctest from the Windows build folder.

One ctest entry per group: `prefix` makes Wine's prefix (a fixture), `stop`
ends this prefix's wineserver, and each other argument names a test class.
Everything Wine writes stays in the build tree (tests/wine/CMakeLists.txt
sets WINEPREFIX, HOME and the XDG folders); the packages and folders of a
test live on the prefix's C: drive below C:\\ruzaviz-tests.
"""

import io
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
import zlib

WINE = os.environ.get("RUZAVIZ_WINE64", "")
WINESERVER = os.environ.get("RUZAVIZ_WINESERVER", "")
EXE = os.environ.get("RUZAVIZ_EXE", "")
RAWLAUNCH = os.environ.get("RUZAVIZ_RAWLAUNCH", "")
PROBE = os.environ.get("RUZAVIZ_PROBE", "")
# The tree's VERSION file, as the build read it.
VERSION = os.environ.get("RUZAVIZ_VERSION", "")
VERSION_NUMBERS = tuple(int(part) for part in VERSION.split(".")) if VERSION else ()
PREFIX = os.environ.get("WINEPREFIX", "")
DRIVE_C = os.path.join(PREFIX, "drive_c")
WORK = os.path.join(DRIVE_C, "ruzaviz-tests")
WORK_WIN = "C:\\ruzaviz-tests"
DEFAULT_VST3 = os.path.join(DRIVE_C, "Program Files", "Common Files", "VST3")
DEFAULT_REGISTRY = os.path.join(DRIVE_C, "ProgramData", "OSKEL AUDIO", "installed.json")


def wine_env(extra=None):
    env = dict(os.environ)
    for name in ("OSKEL_VST3_DIR", "OSKEL_API", "OSKEL_SITE", "OSKEL_DIRADOZ_MANIFEST", "OSKEL_UPDATE_DRYRUN",
                 "OSKEL_AUTOMENU", "OSKEL_AUTOUPDATE", "OSKEL_AUTOINSTALL"):
        env.pop(name, None)
    env.update(extra or {})
    return env


def run_wine(args, env=None, cwd=None, timeout=120):
    # Output goes to files, not pipes: Wine's own background processes, which
    # a program's start may spawn, inherit the standard handles and would hold a
    # pipe open long after the program ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([WINE] + list(args), env=env or wine_env(), cwd=cwd, timeout=timeout,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, code, out.read(), err.read())


def z_path(unix_path):
    """The path as the program sees it through Wine's Z: drive, which maps the Unix root."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def launch(parameters, env=None, cwd=None):
    """Runs ruzaviz.exe with exactly this parameter text after its quoted path."""
    hex_text = parameters.encode("utf-8").hex()
    return run_wine([RAWLAUNCH, z_path(EXE), hex_text], env=env, cwd=cwd)


def make_package(path, bundle="KV-Dust.vst3", extra=(), nested=False):
    """A package with the bundle (binary, resources, a subfolder), a read-me and extras."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    top = "Release/" + bundle if nested else bundle
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(top + "/", "")
        z.writestr(top + "/Contents/x86_64-win/" + bundle, b"MZ" + bytes(range(256)) * 64)
        z.writestr(top + "/Contents/Resources/moduleinfo.json", '{"Name": "%s"}' % bundle)
        z.writestr("README.txt", "read me")
        for name, data in extra:
            z.writestr(name, data)
    return path


def make_bundle(vst3_folder, bundle="KV-Dust.vst3"):
    contents = os.path.join(vst3_folder, bundle, "Contents", "x86_64-win")
    os.makedirs(contents, exist_ok=True)
    with open(os.path.join(contents, bundle), "wb") as f:
        f.write(b"old bundle")


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("utf-8"))


class WineCase(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(WORK, self.id().split(".")[-1])
        self.folder_win = WORK_WIN + "\\" + os.path.basename(self.folder)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)

    def assertRun(self, result, stdout, code):
        # "%s %s\n" written to a text-mode stream, as a Windows program's standard output is;
        # nothing goes to standard error. One comparison, so a failure shows all three.
        self.assertEqual((result.stdout, result.returncode, result.stderr),
                         (stdout.replace("\n", "\r\n").encode("utf-8"), code, b""))


class CommandLine(WineCase):
    """Every form of the command-line grammar, with the exact line and exit code."""

    def setUp(self):
        super().setUp()
        self.vst3 = os.path.join(self.folder, "VST3")
        self.registry = os.path.join(self.folder, "installed.json")
        self.env = wine_env({"OSKEL_VST3_DIR": self.folder_win + "\\VST3"})
        self.package = make_package(os.path.join(self.folder, "packages", "kv dust 1.2.zip"))
        self.package_win = self.folder_win + "\\packages\\kv dust 1.2.zip"
        make_package(os.path.join(self.folder, "packages", "nested.zip"), nested=True)

    def bundle_exists(self, bundle="KV-Dust.vst3"):
        return os.path.isdir(os.path.join(self.vst3, bundle))

    def test_removal_forms(self):
        # (parameter text, expected line, exit code, bundle left afterwards)
        cases = [
            ("--remove KV-Dust", "OK \n", 0, False),
            ("--remove  KV-Dust", "OK \n", 0, False),  # an empty middle token, the name last
            ("--remove kv-dust", "FAILED unknown product kv-dust\n", 1, True),  # the id is no name
            ("--remove KV-DUST", "FAILED unknown product KV-DUST\n", 1, True),
            ("--remove KV-Dust ", "FAILED unknown product \n", 1, True),  # an empty last token
            ("--remove KV-5L KV-Dust", "OK \n", 0, False),  # the last token is the name
            ("--remove \"KV-Dust\"", "OK \n", 0, False),
            ("--remove K\u00e9V-D\u00fcst", "FAILED unknown product K\u00e9V-D\u00fcst\n", 1, True),
        ]
        for parameters, line, code, left in cases:
            with self.subTest(parameters=parameters):
                make_bundle(self.vst3)
                write_text(self.registry, '{"kv-5l": "1.0", "kv-dust": "2.0"}')
                result = launch(parameters, env=self.env)
                self.assertRun(result, line, code)
                self.assertEqual(self.bundle_exists(), left)
                registry = '{"kv-5l": "1.0", "kv-dust": "2.0"}' if left else '{"kv-5l": "1.0"}'
                self.assertEqual(read_text(self.registry), registry)

    def test_install_forms(self):
        relative_folder = os.path.join(self.folder, "packages")
        cases = [
            ('--install-zip "%s" KV-Dust' % self.package_win, "OK \n", 0, True, None),
            ('--install-zip "%s" KV-Dust' % self.package_win.replace("\\", "/"), "OK \n", 0, True, None),
            ('--install-zip "kv dust 1.2.zip" KV-Dust', "OK \n", 0, True, relative_folder),
            ('--install-zip "%s" KV-Dust ' % self.package_win, "FAILED unknown product \n", 1, False, None),
            ("--install-zip KV-Dust", "FAILED \n", 1, False, None),
            ('--install-zip "%s" KV-Dust KV-Dust' % self.package_win, "FAILED \n", 1, False, None),
            ("--install-zip KV-Nope", "FAILED unknown product KV-Nope\n", 1, False, None),  # the lookup first
            ('--install-zip "%s" KV-Glue' % self.package_win, "FAILED The installer package is incomplete.\n",
             1, False, None),
            ("--install-zip nested.zip KV-Dust", "FAILED The installer package is incomplete.\n", 1, False,
             relative_folder),
            ("--install-zip C:\\nowhere\\missing.zip KV-Dust", "FAILED Couldn't unpack the installer.\n",
             1, False, None),
        ]
        for parameters, line, code, installed, cwd in cases:
            with self.subTest(parameters=parameters):
                shutil.rmtree(self.vst3, ignore_errors=True)
                result = launch(parameters, env=self.env, cwd=cwd)
                self.assertRun(result, line, code)
                self.assertEqual(self.bundle_exists(), installed)
                if installed:
                    binary = os.path.join(self.vst3, "KV-Dust.vst3", "Contents", "x86_64-win", "KV-Dust.vst3")
                    with open(binary, "rb") as f:
                        self.assertEqual(f.read(), b"MZ" + bytes(range(256)) * 64)
                    self.assertEqual(os.listdir(self.vst3), ["KV-Dust.vst3"], "only the bundle is placed")
                # The command-line install places the bundle only: no version is recorded.
                self.assertFalse(os.path.exists(self.registry))

    def test_install_replaces_the_old_bundle_whole(self):
        make_bundle(self.vst3)
        stale = os.path.join(self.vst3, "KV-Dust.vst3", "Contents", "stale.dll")
        write_text(stale, "old")
        self.assertRun(launch('--install-zip "%s" KV-Dust' % self.package_win, env=self.env), "OK \n", 0)
        self.assertFalse(os.path.exists(stale))

    def test_damaged_packages_fail_and_place_nothing(self):
        packages = os.path.join(self.folder, "bad")
        os.makedirs(packages)
        good = open(self.package, "rb").read()
        write_text(os.path.join(packages, "empty.zip"), "")
        with open(os.path.join(packages, "truncated.zip"), "wb") as f:
            f.write(good[: len(good) // 2])
        corrupt = bytearray(good)
        with zipfile.ZipFile(self.package) as z:
            entry = z.getinfo("KV-Dust.vst3/Contents/x86_64-win/KV-Dust.vst3")
        name_length, extra_length = struct.unpack_from("<HH", good, entry.header_offset + 26)
        data_start = entry.header_offset + 30 + name_length + extra_length
        corrupt[data_start + entry.compress_size // 2] ^= 0xff  # the central directory still looks right
        with open(os.path.join(packages, "corrupt.zip"), "wb") as f:
            f.write(bytes(corrupt))
        # Backslashes are separators on Windows: these entries point outside the work folder.
        make_package(os.path.join(packages, "escape.zip"), extra=[("..\\..\\ruzaviz-escaped.txt", "x")])
        make_package(os.path.join(packages, "escape2.zip"), extra=[("../../ruzaviz-escaped.txt", "x")])
        for name in ("empty.zip", "truncated.zip", "corrupt.zip", "escape.zip", "escape2.zip"):
            with self.subTest(package=name):
                shutil.rmtree(self.vst3, ignore_errors=True)
                result = launch('--install-zip "%s\\bad\\%s" KV-Dust' % (self.folder_win, name), env=self.env)
                self.assertRun(result, "FAILED Couldn't unpack the installer.\n", 1)
                self.assertFalse(self.bundle_exists())
        for root, _, files in os.walk(DRIVE_C):
            self.assertNotIn("ruzaviz-escaped.txt", files, root)

    def test_a_bundle_in_use_is_neither_removed_nor_replaced(self):
        # A host that loaded the plug-in holds its binary open without letting
        # it be deleted; only Windows refuses the deletion, so this is the one
        # place where the messages for a bundle in use can be seen for real.
        binary = os.path.join(self.vst3, "KV-Dust.vst3", "Contents", "x86_64-win", "KV-Dust.vst3")
        binary_win = self.folder_win + "\\VST3\\KV-Dust.vst3\\Contents\\x86_64-win\\KV-Dust.vst3"
        make_bundle(self.vst3)
        resources = os.path.join(self.vst3, "KV-Dust.vst3", "Contents", "Resources", "moduleinfo.json")
        write_text(resources, "{}")
        write_text(self.registry, '{"kv-dust": "2.0"}')
        holder = subprocess.Popen([WINE, PROBE, "hold", binary_win], env=wine_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(binary + ".held") and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(binary + ".held"), "the holder has the file open")

            result = launch("--remove KV-Dust", env=self.env)
            self.assertRun(result, "FAILED Close your DAW and try again (the plug-in is in use).\n", 1)
            self.assertTrue(os.path.exists(binary))
            self.assertFalse(os.path.exists(resources), "what could be deleted is gone")
            self.assertEqual(read_text(self.registry), '{"kv-dust": "2.0"}')

            result = launch('--install-zip "%s" KV-Dust' % self.package_win, env=self.env)
            self.assertRun(result, "FAILED Close your DAW and try again (KV-Dust is in use).\n", 1)
            with open(binary, "rb") as f:
                self.assertEqual(f.read(), b"old bundle")
        finally:
            write_text(binary + ".release", "")
            holder.wait(timeout=60)

        self.assertRun(launch("--remove KV-Dust", env=self.env), "OK \n", 0)
        self.assertFalse(self.bundle_exists())
        self.assertEqual(read_text(self.registry), "{}")

    def test_plain_start_through_the_wine_loader(self):
        # As a script would start it: the loader builds the command line itself.
        make_bundle(self.vst3)
        result = run_wine([EXE, "--remove", "KV-Dust"], env=self.env)
        self.assertRun(result, "OK \n", 0)
        self.assertFalse(self.bundle_exists())


class Locations(WineCase):
    """The default VST3 folder and registry, and the override beside them."""

    def setUp(self):
        super().setUp()
        self.package = make_package(os.path.join(self.folder, "glue.zip"), bundle="KV-Glue.vst3")
        self.package_win = self.folder_win + "\\glue.zip"
        shutil.rmtree(os.path.join(DEFAULT_VST3, "KV-Glue.vst3"), ignore_errors=True)
        shutil.rmtree(os.path.dirname(DEFAULT_REGISTRY), ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(os.path.join(DEFAULT_VST3, "KV-Glue.vst3"), ignore_errors=True)
        shutil.rmtree(os.path.dirname(DEFAULT_REGISTRY), ignore_errors=True)

    def test_defaults_are_the_common_files_vst3_folder_and_program_data(self):
        # An empty override counts as none.
        for env in (wine_env(), wine_env({"OSKEL_VST3_DIR": ""})):
            with self.subTest(override="OSKEL_VST3_DIR" in env):
                self.assertRun(launch('--install-zip "%s" KV-Glue' % self.package_win, env=env), "OK \n", 0)
                self.assertTrue(os.path.isdir(os.path.join(DEFAULT_VST3, "KV-Glue.vst3", "Contents")))
                self.assertFalse(os.path.exists(DEFAULT_REGISTRY))

                write_text(DEFAULT_REGISTRY, '{"kv-glue": "3.1", "not-a-product": "x"}')
                self.assertRun(launch("--remove KV-Glue", env=env), "OK \n", 0)
                self.assertFalse(os.path.exists(os.path.join(DEFAULT_VST3, "KV-Glue.vst3")))
                self.assertEqual(read_text(DEFAULT_REGISTRY), '{"not-a-product": "x"}')
                os.remove(DEFAULT_REGISTRY)

    def test_removal_without_registry_creates_an_empty_one(self):
        self.assertRun(launch("--remove KV-Glue"), "OK \n", 0)
        self.assertEqual(read_text(DEFAULT_REGISTRY), "{}")

    def test_override_moves_bundle_and_registry(self):
        env = wine_env({"OSKEL_VST3_DIR": self.folder_win + "\\Plug Ins\\VST3"})
        self.assertRun(launch('--install-zip "%s" KV-Glue' % self.package_win, env=env), "OK \n", 0)
        self.assertTrue(os.path.isdir(os.path.join(self.folder, "Plug Ins", "VST3", "KV-Glue.vst3")))
        self.assertFalse(os.path.exists(os.path.join(DEFAULT_VST3, "KV-Glue.vst3")))
        self.assertRun(launch("--remove KV-Glue", env=env), "OK \n", 0)
        self.assertEqual(read_text(os.path.join(self.folder, "Plug Ins", "installed.json")), "{}")
        self.assertFalse(os.path.exists(DEFAULT_REGISTRY))

    def test_work_folder_is_removed_after_the_install(self):
        temp = windows_to_unix(probe_values("folders")["temp"])
        planted = os.path.join(temp, "OSKEL-Ruzaviz-kv-glue")
        make_bundle(planted, "leftover.txt")  # at a name an earlier version used: not ours to empty
        before = sorted(os.listdir(temp))
        env = wine_env({"OSKEL_VST3_DIR": self.folder_win + "\\VST3"})
        self.assertRun(launch('--install-zip "%s" KV-Glue' % self.package_win, env=env), "OK \n", 0)
        self.assertEqual(sorted(n for n in os.listdir(temp) if n.startswith("OSKEL-Ruzaviz-")),
                         [n for n in before if n.startswith("OSKEL-Ruzaviz-")])
        self.assertTrue(os.path.exists(os.path.join(planted, "leftover.txt")))
        self.assertEqual(os.listdir(os.path.join(self.folder, "VST3")), ["KV-Glue.vst3"])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "VST3", "KV-Glue.vst3", "leftover.txt")))


def windows_to_unix(path):
    """C:\\users\\x to the prefix's folder for it."""
    if not path[1:3] == ":\\":
        raise AssertionError("not a drive path: " + path)
    drive = path[0].lower()
    rest = path[3:].replace("\\", "/")
    if drive == "c":
        return os.path.join(DRIVE_C, rest)
    if drive == "z":
        return "/" + rest
    raise AssertionError("unexpected drive: " + path)


def probe_values(*args, env=None):
    result = run_wine([PROBE] + list(args), env=env)
    if result.returncode != 0:
        raise AssertionError("probe %s failed: %r %r" % (args, result.stdout, result.stderr))
    values = {}
    for line in result.stdout.decode("utf-8").splitlines():
        key, _, value = line.partition("=")
        values[key] = value
    return values


class LoadCheck(WineCase):
    """--check through the Windows probe: LoadLibrary, InitDll, GetPluginFactory, ExitDll."""

    def setUp(self):
        super().setUp()
        self.env = wine_env({"OSKEL_VST3_DIR": self.folder_win + "\\VST3"})

    def place(self, module=None, data=None):
        contents = os.path.join(self.folder, "VST3", "KV-Dust.vst3", "Contents", "x86_64-win")
        os.makedirs(contents, exist_ok=True)
        target = os.path.join(contents, "KV-Dust.vst3")
        if module:
            shutil.copyfile(module, target)
        else:
            with open(target, "wb") as f:
                f.write(data)

    @staticmethod
    def elf_header(machine):
        """The start of a 64-bit ELF shared object for `machine`, padded as a library is."""
        head = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack("<HHI", 3, machine, 1)
        return head + bytes(4096 - len(head))

    @staticmethod
    def pe_header(machine):
        """The start of a PE file for `machine`: its DOS stub's pointer, the signature, the machine."""
        data = bytearray(4096)
        data[0:2] = b"MZ"
        data[0x3C:0x40] = struct.pack("<I", 0x80)
        data[0x80:0x86] = b"PE\0\0" + struct.pack("<H", machine)
        return bytes(data)

    def test_a_module_that_exports_the_factory_loads_and_lists_its_class(self):
        self.place(os.environ["RUZAVIZ_SAMPLE_MODULE"])
        self.assertRun(launch("--check KV-Dust", env=self.env), "OK OSKEL Sample (Audio Module Class, Fx)\n", 0)

    def module_path(self):
        return os.path.join(self.folder, "VST3", "KV-Dust.vst3", "Contents", "x86_64-win", "KV-Dust.vst3")

    def test_a_process_the_plug_in_starts_ends_with_the_check(self):
        # The module's entry starts rundll32 on its own "Stay", first asking to leave the job.
        self.place(os.path.join(os.environ["RUZAVIZ_BROKEN_MODULES"], "ruzaviz_module_leaves_session.vst3"))
        self.assertRun(launch("--check KV-Dust", env=self.env), "OK OSKEL Sample (Audio Module Class, Fx)\n", 0)
        self.assertTrue(os.path.exists(self.module_path() + ".stayed"), "the module's process ran")
        pattern = "rundll32.*" + os.path.basename(self.folder)
        # The job's end reaches the process through the wineserver, a moment after the probe's.
        deadline = time.monotonic() + 5
        while subprocess.run(["pgrep", "-f", pattern], capture_output=True).stdout and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(subprocess.run(["pgrep", "-af", pattern], capture_output=True).stdout, b"")

    def test_the_plug_in_gets_an_environment_of_its_own(self):
        self.place(os.path.join(os.environ["RUZAVIZ_BROKEN_MODULES"], "ruzaviz_module_lists_descriptors.vst3"))
        env = dict(self.env, RUZAVIZ_NOT_FOR_PLUGINS="1")
        self.assertRun(launch("--check KV-Dust", env=env), "OK OSKEL Sample (Audio Module Class, Fx)\n", 0)
        with open(self.module_path() + ".seen", encoding="utf-8") as f:
            names = [line[4:].split("=")[0].upper() for line in f.read().splitlines() if line.startswith("env ")]
        self.assertNotIn("RUZAVIZ_NOT_FOR_PLUGINS", names)
        self.assertNotIn("OSKEL_VST3_DIR", names)
        for needed in ("PATH", "SYSTEMROOT", "TEMP", "USERPROFILE"):
            self.assertIn(needed, names)

    def test_broken_modules_give_their_sentence(self):
        broken = os.environ["RUZAVIZ_BROKEN_MODULES"]
        prefix = "FAILED KV-Dust is installed, but "
        cases = [
            ("ruzaviz_module_no_factory.vst3", None, "it does not load: it has no GetPluginFactory function."),
            ("ruzaviz_module_aborts.vst3", None, "it crashed while loading."),
            ("ruzaviz_module_no_class.vst3", None, "it holds no plug-in."),
            ("ruzaviz_module_not_created.vst3", None, 'it does not load: its plug-in "OSKEL Sample" could not be created.'),
            ("ruzaviz_module_controller_fails.vst3", None,
             'it does not load: the controller of "OSKEL Sample" failed to initialize.'),
            (None, b"This is not a library but a note.\n" * 8,
             'it does not load: KV-Dust.vst3 is not a library for this system'),
            (None, self.elf_header(183),
             "it does not load: KV-Dust.vst3 is a Linux library (64-bit ARM (AArch64)), not one for Windows."),
            (None, self.pe_header(0xAA64),
             "it does not load: KV-Dust.vst3 is built for 64-bit ARM (ARM64) processors, not for this computer's x86-64."),
        ]
        for module, data, sentence in cases:
            with self.subTest(module=module or "text file"):
                shutil.rmtree(os.path.join(self.folder, "VST3"), ignore_errors=True)
                self.place(os.path.join(broken, module) if module else None, data)
                result = launch("--check KV-Dust", env=self.env)
                self.assertTrue(result.stdout.startswith((prefix + sentence).encode("utf-8")), result.stdout)
                self.assertTrue(result.stdout.endswith(b".\r\n"), result.stdout)
                self.assertEqual(result.returncode, 1)
                # The probe ended with its check: nothing of it still runs in the prefix.
                running = subprocess.run(["pgrep", "-af", "ruzaviz-vst3-probe.*" + os.path.basename(self.folder)],
                                         capture_output=True).stdout
                self.assertEqual(running, b"")


class Platform(WineCase):
    """The Windows branches of the platform layer, through the probe."""

    def test_https_goes_only_to_a_peer_the_system_vouches_for(self):
        """The network client's TLS on Windows (Schannel) asks nothing of a service whose
        certificate the system's trusted roots do not vouch for, or whose certificate names
        another host; once the machine trusts it (as an administrator's policy would), the
        same request goes through."""
        import http.server
        import ssl
        import threading

        def certificate(name, host):
            cert, key = os.path.join(self.folder, name + ".pem"), os.path.join(self.folder, name + ".key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host,
                            "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", key, "-out", cert],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER", "-out", cert + ".der"], check=True)
            return cert, key

        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                seen.append(self.path)
                self.send_response_only(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            def log_message(self, *args):
                pass

        def fetch(cert, key):
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(cert, key)
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
            server.socket = tls.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            try:
                return probe_values("fetch", "https://localhost:%d/v1/catalog" % server.server_address[1])
            finally:
                server.shutdown()
                server.server_close()

        # New certificates each run, so no earlier run's trust carries over.
        service = certificate("service", "localhost")
        elsewhere = certificate("elsewhere", "elsewhere.invalid")
        refused = {"complete": "0", "status": "0"}
        self.assertEqual(fetch(*service), refused)
        self.assertEqual(seen, [])
        for cert, _ in (service, elsewhere):
            self.assertEqual(probe_values("trust", z_path(cert + ".der")), {"trusted": "1"})
        self.assertEqual(fetch(*elsewhere), refused)
        self.assertEqual(seen, [])
        self.assertEqual(fetch(*service), {"complete": "1", "status": "200"})
        self.assertEqual(seen, ["/v1/catalog"])

    def test_a_cut_download_continues_from_where_it_stopped(self):
        """The Windows build's client, cut half-way through a file, asks for the rest with
        Range and If-Range, and the file it ends with is the whole file."""
        import hashlib
        import http.server
        import threading

        body = bytes((i * 7) % 251 for i in range(600000))
        cut_at = 250000
        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                ranged = self.headers.get("Range")
                seen.append((ranged, self.headers.get("If-Range")))
                if ranged is None:
                    self.send_response_only(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("ETag", '"v1"')
                    self.send_header("Accept-Ranges", "bytes")
                    self.end_headers()
                    self.wfile.write(body[:cut_at])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                first = int(ranged[len("bytes="):].rstrip("-"))
                self.send_response_only(206)
                self.send_header("Content-Length", str(len(body) - first))
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(body) - 1, len(body)))
                self.send_header("ETag", '"v1"')
                self.end_headers()
                self.wfile.write(body[first:])

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        target = os.path.join(self.folder, "setup.exe")
        try:
            values = probe_values("download", "http://127.0.0.1:%d/downloads/setup.exe" % server.server_address[1],
                                  self.folder_win + "\\setup.exe")
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(values["complete"], "1")
        self.assertEqual(values["size"], str(len(body)))
        self.assertEqual(values["sha256"], hashlib.sha256(body).hexdigest())
        self.assertEqual(seen, [(None, None), ("bytes=%d-" % cut_at, '"v1"')])

    def test_known_folders_and_environment(self):
        values = probe_values("folders", env=wine_env({"RUZAVIZ_PROBE_EMPTY": "",
                                                       "RUZAVIZ_PROBE_VALUE": "Pl\u00fcg Ins \u2192 1"}))
        self.assertEqual(values["vst3"], "C:\\Program Files\\Common Files\\VST3")
        self.assertEqual(values["registry"], "C:\\ProgramData\\OSKEL AUDIO\\installed.json")
        profile = values["profile"]
        self.assertRegex(profile, r"^C:\\users\\[^\\]+$")
        self.assertTrue(os.path.isdir(windows_to_unix(profile)))
        self.assertEqual(values["account"], profile + "\\AppData\\Roaming\\OSKEL AUDIO\\account.json")
        self.assertTrue(os.path.isdir(windows_to_unix(values["temp"])), values["temp"])
        self.assertEqual(values["platform"], "win")
        self.assertEqual(values["empty-variable-exists"], "1")
        self.assertEqual(values["missing-variable-exists"], "0")
        self.assertEqual(values["variable"], "Pl\u00fcg Ins \u2192 1")

    def test_account_data_protection(self):
        values = probe_values("protect")
        self.assertEqual(values["sealed"], "1")
        self.assertEqual(values["sealed-hides-text"], "1")
        self.assertEqual(values["opened"], "1")
        self.assertEqual(values["value-form"], "1")
        # Wine does not cover the block's header with its check, so some flips
        # there still open; none may ever open into different data.
        self.assertEqual(values["damaged-opened-changed"], "0")
        self.assertGreater(int(values["damaged-refused"]), 0)

    def test_account_record_is_sealed_on_disk(self):
        values = probe_values("account")
        profile = probe_values("folders")["profile"]
        self.assertEqual(values["file"], profile + "\\AppData\\Roaming\\OSKEL AUDIO\\account.json")
        self.assertEqual([values[k] for k in ("written", "file-hides-record", "read-back", "removed")], ["1"] * 4)

    def test_setup_program_gets_the_parameter_line(self):
        folder = os.path.join(self.folder, "Temp Folder")
        os.makedirs(folder)
        setup = os.path.join(folder, "OSKEL AUDIO Ruzaviz Setup 0.2.0.exe")
        shutil.copy(PROBE, setup)
        setup_win = self.folder_win + "\\Temp Folder\\OSKEL AUDIO Ruzaviz Setup 0.2.0.exe"
        self.assertEqual(probe_values("start", setup_win)["started"], "1")
        arguments = os.path.join(folder, "OSKEL AUDIO Ruzaviz Setup 0.2.0.args")
        sign = setup_win[: setup_win.rindex("\\")] + "\\setup-started"
        expected = '/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /RELAUNCH /SIGN="%s"' % sign

        # The started copy writes the file once; it is read as soon as it holds the whole line.
        def written():
            try:
                return read_text(arguments) == expected
            except (OSError, UnicodeDecodeError):
                return False

        deadline = time.monotonic() + 60
        while not written() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(read_text(arguments), expected)

        missing = run_wine([PROBE, "start", self.folder_win + "\\missing.exe"])
        self.assertEqual((missing.returncode, missing.stdout.decode().split()), (1, ["started=0"]))


# --- TLS checked to a root the machine trusts ---------------------------------------

def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    import socket
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class RecordingTlsServer:
    """A TLS service on loopback that serves any request with a small JSON reply and
    records each request that reached it (its path and body): its access log."""

    def __init__(self, chain, key):
        import http.server
        import ssl
        import threading

        self.seen = []
        seen = self.seen

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def reply(self):
                length = int(self.headers.get("Content-Length") or 0)
                seen.append((self.path, self.rfile.read(length) if length else b""))
                self.send_response_only(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            do_GET = reply
            do_POST = reply

            def log_message(self, *args):
                pass

        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(chain, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TlsTrust(WineCase):
    """The Windows build sends nothing to a TLS peer whose chain does not end in a root the
    machine trusts, whatever the chain's shape or keys, and nothing through an inspecting
    proxy whose CA it does not trust; once the machine trusts the root, the same works."""

    SECRET = "body-of-the-record-8d1f3c"

    def setUp(self):
        super().setUp()
        # One program of the prefix runs throughout, so its wineserver does not end in a
        # gap between two probes (making keys, starting a proxy) and fail the next one's start.
        keep = os.path.join(self.folder, "keep-alive")
        with open(keep, "wb"):
            pass
        self.keeper = subprocess.Popen([WINE, PROBE, "hold", self.folder_win + "\\keep-alive"], env=wine_env(),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.release_keeper, keep)
        self.assertTrue(wait_for_file(keep + ".held"), "the keeper runs")
        self.set_system_proxy(None)

    def release_keeper(self, keep):
        with open(keep + ".release", "wb"):
            pass
        self.keeper.wait(timeout=60)
    REFUSED = {"complete": "0", "status": "0"}
    WORKS = {"complete": "1", "status": "200"}

    def make_chain(self, name, key_type, intermediate, send_root=False):
        """Root -> [intermediate ->] leaf for localhost; new keys each run, so no earlier
        run's trust carries over. The server sends the leaf and the intermediate, and with
        `send_root` the root too. Returns the root's DER file, the served chain and the key."""
        new_key = (["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"] if key_type == "ec"
                   else ["-newkey", "rsa:2048"])
        folder = os.path.join(self.folder, name)
        os.makedirs(folder)
        f = lambda n: os.path.join(folder, n)
        ca = ["-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]
        openssl("req", "-x509", *new_key, "-nodes", "-days", "2", "-subj", "/CN=Test Root " + name, *ca,
                "-keyout", f("root.key"), "-out", f("root.pem"))
        openssl("x509", "-in", f("root.pem"), "-outform", "DER", "-out", f("root.der"))
        issuer, issuer_key, served = f("root.pem"), f("root.key"), []
        if intermediate:
            openssl("req", "-x509", *new_key, "-nodes", "-days", "2", "-subj", "/CN=Test Intermediate " + name, *ca,
                    "-CA", issuer, "-CAkey", issuer_key, "-keyout", f("intermediate.key"), "-out", f("intermediate.pem"))
            issuer, issuer_key = f("intermediate.pem"), f("intermediate.key")
            served.append(f("intermediate.pem"))
        openssl("req", "-x509", *new_key, "-nodes", "-days", "2", "-subj", "/CN=localhost",
                "-addext", "subjectAltName=DNS:localhost", "-addext", "basicConstraints=critical,CA:FALSE",
                "-addext", "extendedKeyUsage=serverAuth", "-CA", issuer, "-CAkey", issuer_key,
                "-keyout", f("leaf.key"), "-out", f("leaf.pem"))
        if send_root:
            served.append(f("root.pem"))
        with open(f("chain.pem"), "wb") as chain:
            for part in [f("leaf.pem")] + served:
                with open(part, "rb") as p:
                    chain.write(p.read())
        return f("root.der"), f("chain.pem"), f("leaf.key")

    def post(self, url):
        return probe_values("fetch", url, '{"body": "%s", "sig": "00"}' % self.SECRET)

    def test_chains_to_an_untrusted_root_are_refused_until_the_machine_trusts_it(self):
        for name, key_type, intermediate, send_root in (("ec-root-leaf", "ec", False, False),
                                                        ("rsa-root-leaf", "rsa", False, False),
                                                        ("rsa-root-intermediate-leaf", "rsa", True, False),
                                                        ("rsa-root-intermediate-leaf-root-sent", "rsa", True, True)):
            with self.subTest(name):
                root, chain, key = self.make_chain(name, key_type, intermediate, send_root)
                server = RecordingTlsServer(chain, key)
                try:
                    url = "https://localhost:%d/v1/download" % server.port
                    self.assertEqual(self.post(url), self.REFUSED)
                    self.assertEqual(server.seen, [], "nothing reaches a peer the machine does not vouch for")
                    self.assertEqual(probe_values("trust", z_path(root)), {"trusted": "1"})
                    self.assertEqual(self.post(url), self.WORKS)
                    self.assertEqual([path for path, _ in server.seen], ["/v1/download"])
                finally:
                    server.close()

    def set_system_proxy(self, address):
        """The user's proxy setting as the system's dialog stores it (the connection blob
        the system's HTTP facility reads, and the plain values beside it); None clears it."""
        import struct as st
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
        if address is None:
            # Every later test of the prefix goes direct again: checked, not assumed.
            for _ in range(3):
                run_wine(["reg", "delete", key + "\\Connections", "/v", "DefaultConnectionSettings", "/f"], timeout=60)
                run_wine(["reg", "delete", key, "/v", "ProxyServer", "/f"], timeout=60)
                run_wine(["reg", "add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"], timeout=60)
                if probe_values("proxy") == {"https": ""}:
                    return
            self.fail("the system proxy could not be cleared")
        proxy = address.encode("ascii")
        blob = st.pack("<III", 0x46, 0, 0x3) + st.pack("<I", len(proxy)) + proxy + st.pack("<II", 0, 0) + bytes(28)
        for args in ([key + "\\Connections", "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", blob.hex()],
                     [key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1"],
                     [key, "/v", "ProxyServer", "/t", "REG_SZ", "/d", address]):
            result = run_wine(["reg", "add"] + args + ["/f"], timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)

    def start_mitmproxy(self, confdir, dump, log):
        for _ in range(5):
            port = free_port()
            process = subprocess.Popen(
                ["mitmdump", "--listen-host", "127.0.0.1", "--listen-port", str(port), "--set", "confdir=" + confdir,
                 "--ssl-insecure", "--flow-detail", "3", "-w", dump],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 60
            while process.poll() is None and time.monotonic() < deadline and not accepts(port):
                time.sleep(0.1)
            if process.poll() is None and accepts(port):
                return process, port
            process.kill()
            process.wait()
        self.fail("mitmproxy did not start")

    def through_mitmproxy(self, confdir, phase, url, trust_ca=False):
        """One request through a mitmproxy set as the system proxy; what the proxy saw
        (its log and its dump of flows, both complete once it has ended) and the reply."""
        dump, log_path = os.path.join(self.folder, phase + ".flows"), os.path.join(self.folder, phase + ".log")
        with open(log_path, "wb") as log:
            proxy, port = self.start_mitmproxy(confdir, dump, log)
            try:
                self.set_system_proxy("127.0.0.1:%d" % port)
                self.assertEqual(probe_values("proxy"), {"https": "127.0.0.1:%d" % port})
                if trust_ca:
                    # An administrator's inspection proxy, its CA put in the machine's store.
                    ca = os.path.join(confdir, "mitmproxy-ca-cert.pem")
                    openssl("x509", "-in", ca, "-outform", "DER", "-out", ca + ".der")
                    self.assertEqual(probe_values("trust", z_path(ca + ".der")), {"trusted": "1"})
                reply = self.post(url)
            finally:
                self.set_system_proxy(None)
                proxy.terminate()
                proxy.wait(timeout=30)
        seen = b""
        for path in (log_path, dump):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    seen += f.read()
        return reply, seen

    def test_an_inspecting_proxy_with_an_untrusted_ca_sees_no_credential(self):
        if shutil.which("mitmdump") is None:
            self.skipTest("mitmproxy is not installed")
        _, chain, key = self.make_chain("behind-the-proxy", "rsa", False)
        server = RecordingTlsServer(chain, key)
        confdir = os.path.join(self.folder, "mitmproxy")
        secret = self.SECRET.encode()
        try:
            url = "https://localhost:%d/v1/download" % server.port
            reply, seen = self.through_mitmproxy(confdir, "untrusted", url)
            # (The status may read as the proxy's answer to CONNECT; what counts is that
            # the exchange ended before a request went out.)
            self.assertEqual(reply["complete"], "0")
            self.assertEqual(server.seen, [])
            self.assertIn(b"localhost", seen, "the proxy was asked for the tunnel")
            self.assertNotIn(secret, seen)

            reply, seen = self.through_mitmproxy(confdir, "trusted", url, trust_ca=True)
            self.assertEqual(reply, self.WORKS)
            self.assertEqual([path for path, _ in server.seen], ["/v1/download"])
            self.assertIn(secret, seen, "what the proxy sees is in its dump")
        finally:
            server.close()


# --- Packages as real packers write them, and placement -----------------------------

BINARY = b"MZ" + bytes(range(256)) * 64


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tree_files(root):
    """Every file below root by its relative path, with its bytes; folders by a trailing slash."""
    found = {}
    for folder, folders, files in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        for name in folders:
            found[prefix + name + "/"] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


def bundle_files(bundle="KV-Dust.vst3", mark=b""):
    return {
        bundle + "/Contents/x86_64-win/" + bundle: BINARY + mark,
        bundle + "/Contents/Resources/moduleinfo.json": b'{"Name": "KV-Dust"}' + mark,
        # A name outside every code page's reach: the reader must hand it on whole.
        bundle + "/Contents/Resources/R\u00e9glages \u2192 \u6e2c.txt": b"settings" + mark,
    }


def info_zip(folder, out, *options, streamed=False):
    """Info-ZIP's zip on the host, to a file or streamed through a pipe (sizes and CRCs then follow the data)."""
    args = ["zip", "-q", "-r", "-X"] + list(options)
    if streamed:
        data = subprocess.run(args + ["-", "KV-Dust.vst3"], cwd=folder, check=True, stdout=subprocess.PIPE).stdout
        with open(out, "wb") as f:
            f.write(data)
    else:
        subprocess.run(args + [out, "KV-Dust.vst3"], cwd=folder, check=True)
    return out


def has_zip64_fields(data, info):
    """The entry's central or local header carries 64-bit sizes (extra block 0x0001)."""
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    local_extra = data[info.header_offset + 30 + name_length:info.header_offset + 30 + name_length + extra_length]
    for extra in (info.extra, local_extra):
        at = 0
        while at + 4 <= len(extra):
            block, size = struct.unpack_from("<HH", extra, at)
            if block == 1:
                return True
            at += 4 + size
    return False


def python_zip64_streamed(folder, out):
    """Python's zipfile writing to a stream it cannot seek: 64-bit sizes in data descriptors."""
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(out, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in sorted(tree_files(folder).items()):
            if data is not None:
                with z.open(name, "w", force_zip64=True) as entry:
                    entry.write(data)
    return out


def python_zip(path, method, entry):
    """The bundle packed by Python's zipfile; its bytes to change, and the entry's record."""
    with zipfile.ZipFile(path, "w", method) as z:
        for name, contents in bundle_files().items():
            z.writestr(name, contents)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    with zipfile.ZipFile(path) as z:
        return data, z.getinfo(entry)


def local_data_offset(data, info):
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    return info.header_offset + 30 + name_length + extra_length


class Packages(WineCase):
    """Packages from Info-ZIP in its 64-bit and streamed forms install whole; an encrypted
    entry and data that does not match its CRC-32 are refused and leave the old bundle."""

    def setUp(self):
        super().setUp()
        self.vst3 = os.path.join(self.folder, "VST3")
        self.env = wine_env({"OSKEL_VST3_DIR": self.folder_win + "\\VST3"})
        self.source = os.path.join(self.folder, "source")
        write_tree(self.source, bundle_files())

    def install(self, name):
        return launch('--install-zip "%s\\%s" KV-Dust' % (self.folder_win, name), env=self.env)

    def test_zip64_and_streamed_packages_install_whole(self):
        # Info-ZIP's streamed 64-bit form is left out: its central directory gives offsets
        # that its own unzip, Python, 7z and bsdtar all refuse. Python writes that form well.
        # (package, how it is made, 64-bit sizes expected, data descriptors expected)
        cases = [
            ("zip64.zip", lambda out: info_zip(self.source, out, "-fz"), True, False),
            ("zip64-stored.zip", lambda out: info_zip(self.source, out, "-fz", "-0"), True, False),
            ("streamed.zip", lambda out: info_zip(self.source, out, streamed=True), False, True),
            ("zip64-streamed.zip", lambda out: python_zip64_streamed(self.source, out), True, True),
        ]
        for name, make, zip64, descriptors in cases:
            with self.subTest(package=name):
                path = make(os.path.join(self.folder, name))
                with open(path, "rb") as f:
                    data = f.read()
                with zipfile.ZipFile(path) as z:
                    files = [i for i in z.infolist() if not i.is_dir()]
                    self.assertEqual(all(has_zip64_fields(data, i) for i in files), zip64, "64-bit sizes")
                    self.assertEqual(all(i.flag_bits & 0x08 for i in files), descriptors, "data descriptors")
                if zip64 and not descriptors:
                    self.assertIn(b"PK\x06\x06", data, "64-bit end record")
                shutil.rmtree(self.vst3, ignore_errors=True)
                make_bundle(self.vst3)
                self.assertRun(self.install(name), "OK \n", 0)
                self.assertEqual(tree_files(self.vst3), tree_files(self.source))

    def test_encrypted_entries_and_bad_crcs_are_refused(self):
        encrypted = info_zip(self.source, os.path.join(self.folder, "encrypted.zip"), "-P", "secret")
        with zipfile.ZipFile(encrypted) as z:
            self.assertTrue(all(i.flag_bits & 0x01 for i in z.infolist() if not i.is_dir()))

        binary_name = "KV-Dust.vst3/Contents/x86_64-win/KV-Dust.vst3"
        # Stored data with one byte changed: only the CRC-32 can tell.
        stored = os.path.join(self.folder, "stored-bad-crc.zip")
        data, info = python_zip(stored, zipfile.ZIP_STORED, binary_name)
        data[local_data_offset(data, info) + 100] ^= 0x01
        with open(stored, "wb") as f:
            f.write(bytes(data))

        # Deflated data intact, with the CRC-32 changed in both headers.
        deflated = os.path.join(self.folder, "deflated-bad-crc.zip")
        data, info = python_zip(deflated, zipfile.ZIP_DEFLATED, binary_name)
        wrong = struct.pack("<I", (info.CRC + 1) & 0xffffffff)
        data[info.header_offset + 14:info.header_offset + 18] = wrong
        central = next(at for at in range(len(data) - 46) if data[at:at + 4] == b"PK\x01\x02"
                       and struct.unpack_from("<I", data, at + 42)[0] == info.header_offset)
        data[central + 16:central + 20] = wrong
        with open(deflated, "wb") as f:
            f.write(bytes(data))

        old = None
        for name in ("encrypted.zip", "stored-bad-crc.zip", "deflated-bad-crc.zip"):
            with self.subTest(package=name):
                shutil.rmtree(self.vst3, ignore_errors=True)
                make_bundle(self.vst3)
                old = old or tree_files(self.vst3)
                self.assertRun(self.install(name), "FAILED Couldn't unpack the installer.\n", 1)
                self.assertEqual(tree_files(self.vst3), old, "the old bundle stays as it was")


def start_wine(args, env):
    out = tempfile.TemporaryFile()
    process = subprocess.Popen([WINE] + list(args), env=env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.DEVNULL)
    return process, out


def wait_for_file(path, seconds=60):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    return os.path.exists(path)


def vst3_names(folder):
    """Every name ending in ".vst3" below the folder, hidden folders and bundles included:
    more than a host's recursive scan takes for bundles."""
    found = set()
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            if name.lower().endswith(".vst3"):
                found.add(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return found


def placed_names(*bundles):
    """What vst3_names finds in a folder holding just these bundles, Windows layout."""
    return {n for b in bundles for n in (b, "%s/Contents/x86_64-win/%s" % (b, b))}


class Placement(WineCase):
    """The install lock between processes (LockFileEx), what the next run makes of a
    placement killed between its two renames, and what a host scanning the VST3 folder
    finds meanwhile: the module inside a Windows bundle is itself named "<Name>.vst3",
    so staged and outgoing bundles wait beside the VST3 folder, not in it."""

    def setUp(self):
        super().setUp()
        self.vst3 = os.path.join(self.folder, "VST3")
        self.env = wine_env({"OSKEL_VST3_DIR": self.folder_win + "\\VST3"})
        self.package = make_package(os.path.join(self.folder, "kv-dust.zip"))
        self.glue = make_package(os.path.join(self.folder, "kv-glue.zip"), bundle="KV-Glue.vst3")
        self.marker = os.path.join(self.folder, "locked")
        self.holder = None

    def tearDown(self):
        self.release_lock()

    def hold_lock(self):
        self.holder = start_wine([PROBE, "lock", self.folder_win + "\\locked"], self.env)
        self.assertTrue(wait_for_file(self.marker), "the probe holds the install lock")

    def release_lock(self):
        if self.holder is not None:
            write_text(self.marker + ".release", "")
            self.holder[0].wait(timeout=60)
            self.holder[1].seek(0)
            output = self.holder[1].read().decode("utf-8")
            self.holder = None
            self.assertIn("lock=%s\\installed.json.lock" % self.folder_win, output)

    def test_a_second_install_waits_for_the_lock_then_proceeds(self):
        make_bundle(self.vst3)
        # The package's last entry names this test, so its unpacking, the step before the
        # lock, is told from other tests' installs in the prefix's temporary folder.
        mark = "waits for the lock in " + self.folder_win
        make_package(os.path.join(self.folder, "kv-dust.zip"), extra=(("zz-mark.txt", mark),))
        temp = windows_to_unix(probe_values("folders")["temp"])

        def unpacked():
            for name in os.listdir(temp):
                try:
                    if name.startswith("OSKEL-Ruzaviz-") and read_text(os.path.join(temp, name, "package", "zz-mark.txt")) == mark:
                        return True
                except (OSError, UnicodeDecodeError):
                    pass
            return False

        self.hold_lock()
        parameters = '--install-zip "%s\\kv-dust.zip" KV-Dust' % self.folder_win
        install, out = start_wine([RAWLAUNCH, z_path(EXE), parameters.encode("utf-8").hex()], self.env)
        try:
            deadline = time.monotonic() + 120
            while not unpacked() and install.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIsNone(install.poll(), "the install waits while the lock is held")
            self.assertTrue(unpacked(), "the install unpacked its package, which it does before it asks for the lock")
            with open(os.path.join(self.vst3, "KV-Dust.vst3", "Contents", "x86_64-win", "KV-Dust.vst3"), "rb") as f:
                self.assertEqual(f.read(), b"old bundle", "nothing is placed under another's lock")
            self.release_lock()
            self.assertEqual(install.wait(timeout=120), 0)
        finally:
            if install.poll() is None:
                install.kill()
        out.seek(0)
        self.assertEqual(out.read(), b"OK \r\n")
        with open(os.path.join(self.vst3, "KV-Dust.vst3", "Contents", "x86_64-win", "KV-Dust.vst3"), "rb") as f:
            self.assertEqual(f.read(), BINARY)

    def test_a_removal_that_cannot_get_the_lock_fails_with_its_message(self):
        make_bundle(self.vst3)
        self.hold_lock()
        values = probe_values("remove", "KV-Dust", "1500", env=self.env)
        self.assertEqual(values["removed"], "0")
        self.assertEqual(values["error"], "Another install or removal in the VST3 folder is still running. "
                                          "Try again when it has finished.")
        self.assertTrue(os.path.isdir(os.path.join(self.vst3, "KV-Dust.vst3")))
        self.release_lock()
        self.assertEqual(probe_values("remove", "KV-Dust", "1500", env=self.env)["removed"], "1")
        self.assertFalse(os.path.exists(os.path.join(self.vst3, "KV-Dust.vst3")))

    def test_the_next_run_puts_right_what_a_killed_swap_left(self):
        old = bundle_files(mark=b" old")
        new = bundle_files(mark=b" new")
        # (state, what the VST3 folder holds, what the staging folder holds, bundle expected after)
        states = [
            ("old aside, new not yet in", {}, {"KV-Dust.vst3.old": old, "KV-Dust.vst3.new": new}, old),
            ("old aside, nothing else", {}, {"KV-Dust.vst3.old": old}, old),
            ("new in, old not yet deleted", new, {"KV-Dust.vst3.old": old}, new),
        ]
        runs = [
            ("another install", '--install-zip "%s\\kv-glue.zip" KV-Glue' % self.folder_win),
            ("a removal", "--remove KV-Glue"),
        ]
        # Beside the VST3 folder as this version stages; inside it as a run that could
        # not use the parent (or an earlier version) did.
        places = [
            ("beside", os.path.join(self.folder, ".OSKEL-Ruzaviz-staging-VST3-Kd83Lq")),
            ("inside", os.path.join(self.vst3, ".OSKEL-Ruzaviz-staging-Kd83Lq")),
        ]
        # Another VST3 folder's, in the same parent: never touched.
        theirs = os.path.join(self.folder, ".OSKEL-Ruzaviz-staging-VST3-x-Kd83Lq")
        for state, placed, staged, expected in states:
            for run, parameters in runs:
                for where, staging in places:
                    with self.subTest(state=state, run=run, where=where):
                        shutil.rmtree(self.vst3, ignore_errors=True)
                        for folder in [theirs] + [place for _, place in places]:
                            shutil.rmtree(folder, ignore_errors=True)
                        os.makedirs(self.vst3)
                        write_tree(self.vst3, placed)
                        write_tree(theirs, {"KV-Dust.vst3.old/theirs": b"theirs"})
                        os.makedirs(staging)
                        for name, files in staged.items():
                            write_tree(staging, {name + path[len("KV-Dust.vst3"):]: data for path, data in files.items()})

                        self.assertRun(launch(parameters, env=self.env), "OK \n", 0)
                        self.assertFalse(os.path.exists(staging), "the staging folder is cleared")
                        self.assertEqual(tree_files(theirs), {"KV-Dust.vst3.old/": None, "KV-Dust.vst3.old/theirs": b"theirs"})
                        left = {path: data for path, data in tree_files(self.vst3).items() if path.startswith("KV-Dust")}
                        self.assertEqual(left, tree_files_of(expected), "one whole bundle")
                        installed = ["KV-Dust.vst3", "KV-Glue.vst3"] if "install" in run else ["KV-Dust.vst3"]
                        self.assertEqual(sorted(os.listdir(self.vst3)), installed)
                        self.assertEqual(vst3_names(self.vst3), placed_names(*installed), "a host finds the bundles alone")
        shutil.rmtree(theirs, ignore_errors=True)

    def test_a_host_scanning_during_installs_finds_only_the_placed_bundle(self):
        # Enough files that the old bundle waits aside in staging long enough to be seen.
        parts = [("KV-Dust.vst3/Contents/Resources/part%03d.txt" % i, b"part") for i in range(300)]
        packages = [make_package(os.path.join(self.folder, "p%d.zip" % i), extra=parts) for i in range(2)]
        make_bundle(self.vst3)
        placed = placed_names("KV-Dust.vst3")
        strays, staged_beside = set(), [0]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                strays.update(vst3_names(self.vst3) - placed)
                if any(n.startswith(".OSKEL-Ruzaviz-staging-VST3-") for n in os.listdir(self.folder)):
                    staged_beside[0] += 1

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            for i in range(8):
                parameters = '--install-zip "%s\\p%d.zip" KV-Dust' % (self.folder_win, i % 2)
                self.assertRun(launch(parameters, env=self.env), "OK \n", 0)
        finally:
            stop.set()
            watcher.join()
        self.assertEqual(strays, set(), "nothing but the placed bundle is ever found")
        self.assertGreater(staged_beside[0], 0, "the watcher saw the staging folder, beside the VST3 folder")
        self.assertEqual(vst3_names(self.vst3), placed)
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".OSKEL")], [], "no staging folder is left")

    def test_the_work_folder_of_a_killed_run_is_cleared_by_the_next_one(self):
        temp = windows_to_unix(probe_values("folders")["temp"])
        killed = os.path.join(temp, "OSKEL-Ruzaviz-K1lled")
        write_tree(killed, {"in-use": b"", "package/KV-Dust.vst3/Contents/half": b"half"})
        unmarked = os.path.join(temp, "OSKEL-Ruzaviz-Unm4rk")
        write_tree(unmarked, {"package/theirs": b"theirs"})
        others = sorted(n for n in os.listdir(temp) if n.startswith("OSKEL-Ruzaviz-") and n != "OSKEL-Ruzaviz-K1lled")
        try:
            self.assertRun(launch('--install-zip "%s\\kv-dust.zip" KV-Dust' % self.folder_win, env=self.env), "OK \n", 0)
            self.assertFalse(os.path.exists(killed), "a free lock file: its run is gone")
            self.assertTrue(os.path.exists(os.path.join(unmarked, "package", "theirs")), "no lock file: left")
            self.assertEqual(sorted(n for n in os.listdir(temp) if n.startswith("OSKEL-Ruzaviz-")), others)
        finally:
            shutil.rmtree(killed, ignore_errors=True)
            shutil.rmtree(unmarked, ignore_errors=True)

def tree_files_of(files):
    """What tree_files reads back from a tree written by write_tree."""
    found = dict(files)
    for name in files:
        parts = name.split("/")
        for i in range(1, len(parts)):
            found["/".join(parts[:i]) + "/"] = None
    return found


# --- Reading the executable's resources back ---------------------------------------

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def pe_resources(path):
    """{(type, name): [data, ...]} of a PE file; names are ints or upper-case strings."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise AssertionError("not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise AssertionError("not a 64-bit program")
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    section_list = []
    for i in range(sections):
        off = table + 40 * i
        vsize, vaddr, rsize, rptr = struct.unpack_from("<IIII", data, off + 8)
        section_list.append((vaddr, max(vsize, rsize), rptr))

    def at(rva):
        for vaddr, size, rptr in section_list:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rptr
        raise AssertionError("address outside every section")

    base = at(resource_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    found = {}
    for type_id, type_target in entries(0):
        for name, name_target in entries(type_target & 0x7FFFFFFF):
            for _, lang_target in entries(name_target & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + lang_target)
                offset = at(rva)
                found.setdefault((type_id, name), []).append(data[offset:offset + size])
    return found


def version_strings(block):
    """The fixed file and product versions and the string table of a version resource."""

    def read(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        end_key = offset + 6
        while block[end_key:end_key + 2] != b"\0\0":
            end_key += 2
        key = block[offset + 6:end_key].decode("utf-16-le")
        value_start = (end_key + 2 + 3) & ~3
        if kind == 1:
            value = block[value_start:value_start + 2 * value_length].decode("utf-16-le").rstrip("\0")
            value_end = value_start + 2 * value_length
        else:
            value = block[value_start:value_start + value_length]
            value_end = value_start + value_length
        children = []
        child = (value_end + 3) & ~3
        while child < offset + length:
            node, child_length = read(child)
            children.append(node)
            child = (child + child_length + 3) & ~3
        return (key, value, children), length

    (key, fixed, children), _ = read(0)
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    assert signature == 0xFEEF04BD
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, values in tables:
                for name, value, _ in values:
                    strings[name] = value
    return split(file_ms, file_ls), split(product_ms, product_ls), strings


def icon_group(resources, name):
    """[(width, height, bits, is_png)] of an icon group."""
    blobs = resources.get((RT_GROUP_ICON, name))
    if not blobs:
        raise AssertionError("no icon group " + name)
    group = blobs[0]
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    assert kind == 1
    images = []
    for i in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resources[(RT_ICON, icon_id)][0]
        is_png = image.startswith(b"\x89PNG\r\n\x1a\n")
        if is_png:
            real_width, real_height = struct.unpack_from(">II", image, 16)
        else:
            header_size, real_width, doubled, _, real_bits = struct.unpack_from("<IiiHH", image, 0)
            assert header_size == 40
            real_height = doubled // 2
            assert real_bits == bits
        assert (width or 256, height or 256) == (real_width, real_height)
        images.append((real_width, real_height, bits, is_png))
    return images


class Resources(unittest.TestCase):
    """The manifest, the version block and the icons, read back from the executable."""

    @classmethod
    def setUpClass(cls):
        cls.resources = pe_resources(EXE)

    def test_manifest_requests_administrator_and_common_controls_6(self):
        manifests = [key for key in self.resources if key[0] == RT_MANIFEST]
        self.assertEqual(manifests, [(RT_MANIFEST, 1)])
        text = self.resources[(RT_MANIFEST, 1)][0].decode("utf-8")
        self.assertIn('level="requireAdministrator"', text)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', text)

    def test_manifest_declares_per_monitor_dpi_awareness_v2(self):
        root = ElementTree.fromstring(self.resources[(RT_MANIFEST, 1)][0])
        settings = root.find("{urn:schemas-microsoft-com:asm.v3}application/{urn:schemas-microsoft-com:asm.v3}windowsSettings")
        self.assertIsNotNone(settings, "no windowsSettings in the manifest")
        awareness = settings.find("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
        self.assertIsNotNone(awareness)
        # The system takes the first value it knows; per-monitor v2 must be that one.
        self.assertEqual([v.strip() for v in awareness.text.split(",")][0], "PerMonitorV2")
        # Systems before the 2016 element read this one, per monitor too.
        legacy = settings.find("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
        self.assertIsNotNone(legacy)
        self.assertEqual(legacy.text.strip(), "true/pm")

    def test_version_block(self):
        blocks = [key for key in self.resources if key[0] == RT_VERSION]
        self.assertEqual(len(blocks), 1, "one version block")
        self.assertEqual(len(self.resources[blocks[0]]), 1)
        file_version, product_version, strings = version_strings(self.resources[blocks[0]][0])
        self.assertEqual(file_version, VERSION_NUMBERS + (0,))
        self.assertEqual(product_version, VERSION_NUMBERS + (0,))
        self.assertEqual(strings["FileVersion"], VERSION)
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["ProductName"], "OSKEL AUDIO Ruzaviz")
        self.assertEqual(strings["FileDescription"], "OSKEL AUDIO Ruzaviz")
        self.assertEqual(strings["CompanyName"], "Oskel Audio")

    def test_two_icon_groups_with_the_four_images(self):
        groups = sorted(name for kind, name in self.resources if kind == RT_GROUP_ICON)
        self.assertEqual(groups, ["IDI_ICON1", "IDI_ICON2"])
        expected = [(16, 16, 32, False), (32, 32, 32, False), (48, 48, 32, False), (256, 256, 32, True)]
        for name in groups:
            with self.subTest(group=name):
                self.assertEqual(sorted(icon_group(self.resources, name)), expected)

    def test_needs_no_runtime_libraries_beside_it(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if objdump is None:
            self.skipTest("x86_64-w64-mingw32-objdump is not installed")
        listing = subprocess.run([objdump, "-p", EXE], stdout=subprocess.PIPE, check=True).stdout.decode()
        imports = {line.split(":", 1)[1].strip().lower() for line in listing.splitlines() if "DLL Name:" in line}
        self.assertFalse({"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "zlib1.dll",
                          "libpng16-16.dll", "libjpeg-62.dll", "libcrypto-3-x64.dll"} & imports, imports)


# --- Snapshot ---------------------------------------------------------------------

def png_size_and_pixel(path, points):
    """(width, height) and the RGBA of the given points of an 8-bit RGBA or RGB PNG."""
    data = open(path, "rb").read()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body, 0)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(line)
        previous = line
    pixels = []
    for x, y in points:
        px = rows[y][x * channels:(x + 1) * channels]
        pixels.append(tuple(px) + ((255,) if channels == 3 else ()))
    return (width, height), pixels


class OnDisplay(WineCase):
    """Tests that run the message loop, for which Wine needs a display (without
    one its timers never fire): each gets an Xvfb of its own."""

    def setUp(self):
        super().setUp()
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            self.skipTest("Xvfb is not installed")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        # Wine's desktop process of an earlier start without a display must not be reused.
        subprocess.run([WINESERVER, "--kill"], env=wine_env(), timeout=50)

    def tearDown(self):
        subprocess.run([WINESERVER, "--kill"], env=wine_env(), timeout=50)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)

    def display_env(self):
        return wine_env({"DISPLAY": self.display, "OSKEL_VST3_DIR": self.folder_win + "\\VST3",
                         # Nothing listens there: the catalogue and update checks fail at once.
                         "OSKEL_API": "http://127.0.0.1:9", "OSKEL_SITE": "http://127.0.0.1:9"})

    def windows_titled(self, title, pid=None):
        """How many windows have this title (of the process `pid` only, when given)."""
        xdotool = shutil.which("xdotool")
        if xdotool is None:
            self.skipTest("xdotool is not installed")
        # All conditions at once: xdotool otherwise counts what meets any of them.
        argv = [xdotool, "search", "--all"] + (["--pid", str(pid)] if pid is not None else []) + ["--name", "^%s$" % title]
        found = subprocess.run(argv, env={"DISPLAY": self.display},
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
        return len(found)

    def settled_windows_titled(self, title, pid=None, seconds=60):
        """`windows_titled` once two looks half a second apart agree on a count other than 0,
        or the last count when the time is up: a window being replaced is gone for a moment,
        and a count taken then says nothing of the program."""
        deadline = time.monotonic() + seconds
        last = self.windows_titled(title, pid)
        while True:
            time.sleep(0.5)
            now = self.windows_titled(title, pid)
            if (now == last and now != 0) or time.monotonic() > deadline:
                return now
            last = now


class Window(OnDisplay):
    def test_package_operations_run_while_the_window_is_open(self):
        env = self.display_env()
        first = subprocess.Popen([WINE, EXE], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(self.settled_windows_titled("OSKEL AUDIO Ruzaviz", first.pid), 1, "the window opened")

            # A second interactive start hands over to the running one and ends.
            second = run_wine([EXE], env=env, timeout=60)
            self.assertEqual((second.returncode, second.stdout), (0, b""))
            self.assertEqual(self.settled_windows_titled("OSKEL AUDIO Ruzaviz"), 1)

            # The package operations never hand over: they do their work and say so.
            make_bundle(os.path.join(self.folder, "VST3"))
            self.assertRun(launch("--remove KV-Dust", env=env), "OK \n", 0)
            self.assertFalse(os.path.exists(os.path.join(self.folder, "VST3", "KV-Dust.vst3")))
            self.assertIsNone(first.poll(), "the window is still open")
        finally:
            first.kill()
            first.wait(timeout=30)


class Snapshot(OnDisplay):
    def test_writes_a_png_of_twice_the_window_size(self):
        env = self.display_env()
        # The path is the whole rest of the text, blanks and all, without quotes.
        result = launch("--snapshot %s\\snap shot.png" % self.folder_win, env=env)
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        path = os.path.join(self.folder, "snap shot.png")
        self.assertTrue(os.path.exists(path), "the picture is written")
        background = [(8, 8), (2200, 1420)]  # the sidebar's and the footer's
        login_pill = [(1200, 1076), (1352, 1076), (1500, 1076)]  # the welcome panel's white button
        picture_row = [(x, 473) for x in range(1100, 1600, 10)]  # across the middle product picture
        (width, height), pixels = png_size_and_pixel(path, background + login_pill + picture_row)
        self.assertEqual((width, height), (2240, 1440))
        for pixel in pixels[:len(background)]:
            self.assertEqual(pixel[3], 255, pixel)
            self.assertLess(max(pixel[:3]), 0x30, pixel)
        for pixel in pixels[len(background):len(background) + len(login_pill)]:
            self.assertEqual(pixel, (255, 255, 255, 255))
        # A picture that failed to decode would leave this row flat.
        self.assertGreater(len(set(pixels[len(background) + len(login_pill):])), 10)

    def test_asks_the_service_and_the_site_over_http(self):
        """The network client of the Windows build (libcurl on the system's sockets) reaches
        a loopback server that writes its reply headers with nothing before them."""
        import http.server
        import json
        import threading

        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                seen.append((self.path, dict(self.headers)))
                if self.path.startswith("/v1/catalog"):
                    body = json.dumps({"products": [{"id": "kv-dust", "name": "KV-Dust", "version": "9.9.9"}]})
                else:
                    body = json.dumps({"version": "0.0.1", "url": "", "sha256": "", "size": 0})
                data = body.encode("utf-8")
                self.send_response_only(200)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            base = "http://127.0.0.1:%d" % server.server_address[1]
            env = self.display_env()
            env.update({"OSKEL_API": base, "OSKEL_SITE": base})
            result = launch("--snapshot %s\\net.png" % self.folder_win, env=env)
            self.assertEqual((result.returncode, result.stdout), (0, b""))
        finally:
            server.shutdown()
            server.server_close()
        paths = [path for path, _ in seen]
        self.assertIn("/v1/catalog?platform=win", paths)
        self.assertIn("/downloads/diradoz.json", paths)
        manifest_headers = [headers for path, headers in seen if path == "/downloads/diradoz.json"][0]
        self.assertEqual(manifest_headers.get("Cache-Control"), "no-cache")

    def test_offers_an_update_only_when_its_manifest_carries_a_good_signature(self):
        """The Windows build checks the manifest's detached signature as the Linux one does:
        the setup program is asked for only after a good one by the development key."""
        import base64
        import hashlib
        import http.server
        import json
        import threading

        program = b"MZ" + bytes(range(256)) * 16
        key = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release", "keys", "dev-update-key.pem")

        def signature_of(data):
            with tempfile.NamedTemporaryFile() as message:
                message.write(data)
                message.flush()
                signed = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message.name],
                                        stdout=subprocess.PIPE, check=True).stdout
            return base64.b64encode(signed) + b"\n"

        served = {}
        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                seen.append(self.path)
                data = served.get(self.path)
                self.send_response_only(200 if data is not None else 404)
                self.send_header("Content-Length", str(len(data or b"")))
                self.end_headers()
                self.wfile.write(data or b"")

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            base = "http://127.0.0.1:%d" % server.server_address[1]
            manifest = json.dumps({"version": "99.0.0", "url": base + "/downloads/setup.exe",
                                   "sha256": hashlib.sha256(program).hexdigest(), "size": len(program)}).encode()
            changed = manifest.replace(b"99.0.0", b"99.0.1")
            cases = [("signed", manifest, signature_of(manifest), True),
                     ("one byte changed", changed, signature_of(manifest), False),
                     ("no signature", manifest, None, False)]
            for name, text, signature, offered in cases:
                served.clear()
                served["/downloads/diradoz.json"] = text
                if signature is not None:
                    served["/downloads/diradoz.json.sig"] = signature
                served["/downloads/setup.exe"] = program
                del seen[:]
                env = self.display_env()
                env.update({"OSKEL_API": base, "OSKEL_SITE": base, "OSKEL_AUTOUPDATE": "1", "OSKEL_UPDATE_DRYRUN": "1"})
                result = launch("--snapshot %s\\update.png" % self.folder_win, env=env)
                self.assertEqual((result.returncode, result.stdout), (0, b""), name)
                self.assertIn("/downloads/diradoz.json.sig", seen, name)
                self.assertEqual("/downloads/setup.exe" in seen, offered, "%s: %r" % (name, seen))
        finally:
            server.shutdown()
            server.server_close()


class Setup(OnDisplay):
    """The Windows setup program, as the app's self-update starts it."""

    SWITCHES = ["/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RELAUNCH"]
    KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OSKEL AUDIO Ruzaviz"
    MAKER = os.path.join(DRIVE_C, "Program Files", "OSKEL AUDIO")
    FOLDER = os.path.join(MAKER, "Ruzaviz")
    MENU = os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "OSKEL AUDIO")

    def registered(self):
        result = run_wine(["reg", "query", self.KEY], env=self.display_env(), timeout=60)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2].strip()
        return values

    def start_setup(self, setup, *extra):
        return subprocess.Popen([WINE, setup] + self.SWITCHES + list(extra), env=self.display_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def installed_app_processes(self):
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(os.path.join("/proc", entry, "cmdline"), "rb") as f:
                    if b"Ruzaviz\\ruzaviz.exe" in f.read():
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found

    def wait_for(self, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.2)
        return condition()

    def test_installs_upgrades_in_place_waiting_for_the_app_and_uninstalls_everything(self):
        # What an interrupted earlier run may have left in the shared prefix.
        for leftover in (self.MAKER, self.MENU):
            shutil.rmtree(leftover, ignore_errors=True)
        run_wine(["reg", "delete", self.KEY, "/f"], env=self.display_env(), timeout=60)

        # Started as the app starts it (the system's start, the switches and the sign's quoted
        # path, here in a folder whose name holds a blank), it says it has begun.
        folder = os.path.join(self.folder, "Temp Folder")
        os.makedirs(folder)
        shutil.copy(os.environ["RUZAVIZ_SETUP"], os.path.join(folder, "OSKEL AUDIO Ruzaviz Setup %s.exe" % VERSION))
        started = run_wine([PROBE, "start", self.folder_win + "\\Temp Folder\\OSKEL AUDIO Ruzaviz Setup %s.exe" % VERSION],
                           env=self.display_env(), timeout=60)
        self.assertEqual(started.stdout.decode().split(), ["started=1"])
        sign = os.path.join(folder, "setup-started")
        self.assertTrue(self.wait_for(lambda: os.path.exists(sign), seconds=120), "the setup program gave its sign")
        self.assertTrue(self.wait_for(lambda: (self.registered() or {}).get("DisplayVersion") == VERSION
                                      and os.path.exists(os.path.join(self.FOLDER, "Uninstall.exe"))
                                      and os.path.exists(os.path.join(self.FOLDER, "ruzaviz-vst3-probe.exe")), seconds=120))
        self.assertEqual(read_text(sign).splitlines()[0], "started")
        self.assertEqual(sorted(os.listdir(self.FOLDER)), ["Uninstall.exe", "ruzaviz-vst3-probe.exe", "ruzaviz.exe"])
        with open(EXE, "rb") as built, open(os.path.join(self.FOLDER, "ruzaviz.exe"), "rb") as placed:
            self.assertEqual(built.read(), placed.read())
        self.assertEqual(os.listdir(self.MENU), ["Ruzaviz.lnk"])
        values = self.registered()
        self.assertEqual(values["DisplayVersion"], VERSION)
        self.assertEqual(values["InstallLocation"], "C:\\Program Files\\OSKEL AUDIO\\Ruzaviz")
        self.assertEqual(values["UninstallString"], '"C:\\Program Files\\OSKEL AUDIO\\Ruzaviz\\Uninstall.exe"')
        self.assertTrue(self.wait_for(lambda: self.settled_windows_titled("OSKEL AUDIO Ruzaviz", seconds=5) == 1), "relaunched")

        # Over the running app: the setup waits until it has quit, then replaces it in place.
        # Its sign comes just before that wait, and it places nothing while it waits.
        again = os.path.join(self.folder, "setup-started-again")
        setup = self.start_setup(os.environ["RUZAVIZ_SETUP_NEXT"], "/SIGN=" + self.folder_win + "\\setup-started-again")
        self.assertTrue(self.wait_for(lambda: os.path.exists(again) or setup.poll() is not None, seconds=120))
        self.assertIsNone(setup.poll(), "the setup waits while the app runs (app processes %r, windows %d)"
                          % (self.installed_app_processes(), self.windows_titled("OSKEL AUDIO Ruzaviz")))
        self.assertEqual(read_text(again).splitlines()[0], "started")
        self.assertFalse(os.path.exists(os.path.join(self.FOLDER, "ruzaviz.exe.new")), "nothing is placed over the running app")
        self.assertEqual(self.registered()["DisplayVersion"], VERSION)
        for pid in self.installed_app_processes():
            os.kill(pid, signal.SIGTERM)
        self.assertEqual(setup.wait(timeout=120), 0)
        self.assertEqual(self.registered()["DisplayVersion"], os.environ["RUZAVIZ_NEXT_VERSION"])
        self.assertEqual(sorted(os.listdir(self.FOLDER)), ["Uninstall.exe", "ruzaviz-vst3-probe.exe", "ruzaviz.exe"])
        self.assertTrue(self.wait_for(lambda: self.settled_windows_titled("OSKEL AUDIO Ruzaviz", seconds=5) == 1), "relaunched again")
        for pid in self.installed_app_processes():
            os.kill(pid, signal.SIGTERM)
        self.assertTrue(self.wait_for(lambda: not self.installed_app_processes()))

        # The uninstaller works from a copy of itself, so its end is seen on the disk.
        run_wine([os.path.join(self.FOLDER, "Uninstall.exe"), "/S"], env=self.display_env(), timeout=120)
        # It removes the folders, the menu entry and the registration one after the other.
        self.assertTrue(self.wait_for(lambda: not os.path.exists(self.MAKER) and not os.path.exists(self.MENU)),
                        "the program's folders and its menu entry are gone")
        self.assertTrue(self.wait_for(lambda: self.registered() is None, seconds=30), "the registration is gone")


# --- Fixture entries ----------------------------------------------------------------

def make_prefix():
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        os.makedirs(os.environ[name], exist_ok=True)
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        started = time.monotonic()
        result = run_wine(["wineboot", "--init"], timeout=280)
        subprocess.run([WINESERVER, "--wait"], env=wine_env(), timeout=280)
        print("wine prefix made in %.1f s (exit code %d)" % (time.monotonic() - started, result.returncode))
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK, exist_ok=True)
    return 0 if os.path.exists(os.path.join(PREFIX, "system.reg")) else 1


def stop_wine():
    subprocess.run([WINESERVER, "--kill"], env=wine_env(), timeout=50)
    return 0


def main():
    if len(sys.argv) != 2:
        print("usage: wine_tests.py prefix | stop | CLASS", file=sys.stderr)
        return 2
    if sys.argv[1] == "prefix":
        return make_prefix()
    if sys.argv[1] == "stop":
        return stop_wine()
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
