#!/usr/bin/env bash
# Runs a test of the file layer's Windows side under Wine: a prefix of the build folder's own,
# the Qt and GCC runtime DLLs on its path, QtTest's output on standard error, and, where the
# process may mount one, a small file system (256 KiB) as drive F: for the full-disk case.
# Usage: run_tests.sh QT_BIN_DIR TEST.exe [ARGS...]
set -euo pipefail
qt_bin=$1
test_exe=$2
shift 2
here=$(cd "$(dirname "$test_exe")" && pwd)
export WINEPREFIX=$here/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="Z:$qt_bin;Z:$gcc_dir;Z:$pthread_dir"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[[ -d $WINEPREFIX ]] || "$wine" wineboot --init >/dev/null 2>&1

full=$here/full-drive
full_drive=
if mkdir -p "$full" && mount -t tmpfs -o size=256k,mode=0777 tmpfs "$full" 2>/dev/null; then
    trap 'umount "$full"' EXIT
    ln -sfn "$full" "$WINEPREFIX/dosdevices/f:"
    full_drive='F:\'
fi
# Wine drops variables whose names begin with QT_: set them inside it.
"$wine" cmd /c "set QT_FORCE_STDERR_LOGGING=1&& set VAVODADO_FULL_DRIVE=$full_drive&& $(basename "$test_exe") $*"
