#!/usr/bin/env bash
# Builds vavodado and runs every test: the whole suite in build/ (gcc, RelWithDebInfo), the
# whole suite again in build-asan/ (clang with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer, plus the fuzz target), then clang-tidy over src/, the program in
# build-run/ as tools/run.sh builds it, and last the Windows build in build-windows/ with its
# tests under Wine (tools/build-windows.sh; Qt for Windows is built once into a cache outside
# the clone). Stops at the first failing step. Two parallel jobs
# everywhere: the machines have two cores.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=2
start=$SECONDS

step() { printf '\n=== %s (%ds)\n' "$*" $((SECONDS - start)); }

# Runs the suite of one build folder, keeping its output for the closing count.
run_tests() {
    ctest --test-dir "$1" --output-on-failure -j "$jobs" | tee "$1/ctest-output.log"
}

# configure BUILD_DIR [CMAKE ARGS...]: Ninja for a new folder, an existing one keeps its own.
configure() {
    local dir=$1
    shift
    local generator=()
    [[ -f $dir/CMakeCache.txt ]] || generator=(-G Ninja)
    cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
}

step "dependencies"
"$root/tools/install-deps.sh" test

step "build/: configure and build"
configure "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$root/build" --parallel "$jobs"

step "build/: tests"
run_tests "$root/build"

step "build-asan/: configure and build with sanitizers"
# Debug keeps Qt's own assertions on as well.
CC=clang CXX=clang++ configure "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
    -DVAVODADO_SANITIZE=ON
cmake --build "$root/build-asan" --parallel "$jobs"

step "build-asan/: tests under the sanitizers"
# Any report ends the process with an abort, which fails its test. No strict_string_checks:
# libxkbcommon-x11 strndup()s counted strings without a terminator, which is correct.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
run_tests "$root/build-asan"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

step "clang-tidy over src/"
"$root/tools/clang-tidy.sh" "$root/build"

step "build-run/: the build of tools/run.sh"
# One unity source per target: a name defined in two sources of a target breaks only here.
cmake -S "$root" --preset run
cmake --build "$root/build-run" --parallel "$jobs" --target vavodado

step "build-windows/: Qt for Windows (once), the cross build"
# A missing Qt cache is built here, never skipped.
JOBS=$jobs "$root/tools/build-windows.sh" --build-only "$root/build-windows"

step "build-windows/: tests under Wine"
run_tests "$root/build-windows"

step "build-windows/: the setup program, installed under Wine"
setup=$(JOBS=$jobs "$root/tools/build-windows.sh" "$root/build-windows" | tail -n1)
"$root/tests/on_xvfb.sh" --window-manager "$root/tests/install/windows_setup.sh" "$setup" \
    "${setup%-setup.exe}-portable.zip" "$root/build-windows/setup-test"
# The installed program by keyboard, its files compared with the Linux program's.
"$root/tests/on_xvfb.sh" --window-manager "$root/tests/install/windows_program.sh" "$setup" \
    "$root/build/src/window/vavodado" "$root/build-windows/program-test"

step "build-windows/: the setup program and the .zip made twice, byte for byte the same"
"$root/tests/install/windows_reproducible.sh" "$root" "$root/build-windows/reproducible"

step "done"
logs=("$root/build/ctest-output.log" "$root/build-asan/ctest-output.log"
    "$root/build-windows/ctest-output.log")
passed=$(cat "${logs[@]}" | grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ') || true
skipped=$(cat "${logs[@]}" | grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped ') || true
echo "tests of the three builds and clang-tidy, in $((SECONDS - start))s:"
echo "$passed passed, 0 failed, $skipped skipped"
