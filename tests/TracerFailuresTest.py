#!/usr/bin/python3
"""Runs ctest on a small project whose tests pass, skip, fail an assertion or end with the
sanitizer tracer's crash, and checks what scripts/tracer-failures.py makes of its log: only the
two failures, each by its cause. Usage: TracerFailuresTest.py SCRIPT"""
import os
import subprocess
import sys
import tempfile

PROJECT = r"""
cmake_minimum_required(VERSION 3.16)
project(tracer_failures NONE)
enable_testing()
add_test(NAME Plain.Passes COMMAND sh -c "echo '[  PASSED  ] 1 test.'")
add_test(NAME Helper.Skips COMMAND sh -c "echo '[  SKIPPED ] Helper.Skips'")
set_tests_properties(Helper.Skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME Assert.Fails COMMAND sh -c "echo '[  FAILED  ] Assert.Fails'; exit 1")
add_test(NAME Exit.Traced COMMAND sh -c "echo '[  PASSED  ] 1 test.'; echo 'Tracer caught signal 11'; exit 1")
"""


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="drelk-tracer-") as tmp:
        source, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
        run = subprocess.run(["ctest"], cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if run.returncode == 0:
            sys.exit("ctest passed a run with two failures")
        log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
        out = subprocess.run([sys.executable, script, log], check=True, capture_output=True, text=True).stdout
        got = sorted(out.split("\n")[:-1])
        want = ["other Assert.Fails", "tracer Exit.Traced"]
        if got != want:
            sys.exit(f"sorted {got}, expected {want}")


if __name__ == "__main__":
    main()
