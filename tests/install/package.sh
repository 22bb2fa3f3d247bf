#!/usr/bin/env bash
# Tests of the Debian package, one step per call, all in the folder PACKAGE_DIR:
#   package.sh build    PACKAGE_DIR CPACK BUILD_DIR VERSION   makes the .deb with cpack
#   package.sh lintian  PACKAGE_DIR LINTIAN                   checks it against Debian's policy
#   package.sh contents PACKAGE_DIR SCREENSHOT_SH             unpacks it and starts the program
#   package.sh install  PACKAGE_DIR SCREENSHOT_SH             installs it for real, then purges
# "install" runs only with CI=true as root on a system without vavodado, and otherwise exits
# 77, which the test reports as skipped: it changes the system.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?mode}
pkgdir=${2:?package folder}
shift 2

app_id=org.vavodado.Vavodado
installed_files=(
    bin/vavodado
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
    share/man/man1/vavodado.1.gz
    share/doc/vavodado/copyright
    share/doc/vavodado/changelog.gz
    share/doc/vavodado/files.md.gz
)
for size in 16 32 48 64 128 256; do
    installed_files+=("share/icons/hicolor/${size}x$size/apps/$app_id.png")
done

the_deb() {
    local debs=("$pkgdir"/vavodado_*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || {
        echo "expected one vavodado_*.deb in $pkgdir, found: ${debs[*]}" >&2
        exit 1
    }
    echo "${debs[0]}"
}

# The changelog and the software centre's release notes both start at the packaged version.
check_release() {
    local prefix=$1 version changelog release
    version=$(dpkg-deb --field "$(the_deb)" Version)
    changelog=$(gzip -dc "$prefix/share/doc/vavodado/changelog.gz" | head -n 1)
    [[ $changelog == "vavodado ($version) "* ]] ||
        { echo "changelog starts with \"$changelog\", not version $version" >&2; exit 1; }
    release=$(grep -o -m 1 '<release version="[^"]*"' "$prefix/share/metainfo/$app_id.metainfo.xml")
    [[ $release == "<release version=\"$version\"" ]] ||
        { echo "metainfo's newest release is $release, not $version" >&2; exit 1; }
}

# lintian reads the copyright file of a binary package as plain text; the machine-readable
# format is checked here: its Format line, and a text for every licence a Files paragraph names.
check_copyright() {
    local copyright=$1
    head -n 1 "$copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        { echo "$copyright: not in the machine-readable format" >&2; exit 1; }
    awk '
        /^Files:/ { in_files = 1 }
        /^$/ { in_files = 0 }
        /^License: / && in_files { used[$2] = 1 }
        /^License: / && !in_files && prev == "" { text[$2] = 1 }
        { prev = $0 }
        END {
            for (name in used) if (!(name in text)) { print "no text for licence " name; bad = 1 }
            exit bad
        }' "$copyright" >&2 || { echo "in $copyright" >&2; exit 1; }
}

# Checks the installed tree under PREFIX (/usr or an unpacked copy of it).
check_files() {
    local prefix=$1 missing=0 file
    for file in "${installed_files[@]}"; do
        if [[ ! -s $prefix/$file ]]; then
            echo "missing: $prefix/$file" >&2
            missing=1
        fi
    done
    ((missing == 0)) || exit 1
    [[ -x $prefix/bin/vavodado ]] || { echo "$prefix/bin/vavodado is not executable" >&2; exit 1; }
    file "$prefix/bin/vavodado" | grep -q 'ELF.*executable' ||
        { echo "$prefix/bin/vavodado is not an ELF executable" >&2; exit 1; }
    # The menu runs the command named by TryExec and Exec: it has to be the installed one.
    grep -qx 'TryExec=vavodado' "$prefix/share/applications/$app_id.desktop" ||
        { echo "desktop entry does not start bin/vavodado" >&2; exit 1; }
    check_release "$prefix"
    check_copyright "$prefix/share/doc/vavodado/copyright"
    for file in "$prefix"/share/icons/hicolor/*/apps/"$app_id".png; do
        local dir size
        dir=${file%/apps/*}
        size=${dir##*/}
        [[ $(identify -format '%wx%h' "$file") == "$size" ]] ||
            { echo "$file is not $size" >&2; exit 1; }
    done
}

case $mode in
build)
    cpack=${1:?cpack} build_dir=${2:?build folder} version=${3:?version}
    rm -rf "$pkgdir"
    mkdir -p "$pkgdir"
    "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$pkgdir"
    deb=$(the_deb)
    field() { dpkg-deb --field "$deb" "$1"; }
    [[ $(basename "$deb") == "vavodado_${version}_$(dpkg --print-architecture).deb" ]] ||
        { echo "unexpected file name $(basename "$deb")" >&2; exit 1; }
    [[ $(field Package) == vavodado && $(field Version) == "$version" ]] ||
        { echo "wrong Package/Version:" >&2; dpkg-deb --info "$deb" >&2; exit 1; }
    # Without computed dependencies the package installs on systems where it cannot start.
    depends=$(field Depends)
    for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
        [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
            { echo "Depends lacks $lib: $depends" >&2; exit 1; }
    done
    # Everything belongs under /usr: nothing in /usr/local or the build folder.
    if dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v -E '^\./(usr/.*)?$'; then
        echo "files outside /usr in the package" >&2
        exit 1
    fi
    dpkg-deb --info "$deb"
    ;;
lintian)
    lintian=${1:?lintian}
    # Errors and warnings fail; pedantic and informational tags are shown with their
    # explanations, to be read.
    "$lintian" --pedantic --display-info --info --fail-on error,warning "$(the_deb)"
    ;;
contents)
    screenshot=${1:?screenshot.sh}
    deb=$(the_deb)
    root=$pkgdir/root
    rm -rf "$root"
    dpkg-deb --extract "$deb" "$root"
    check_files "$root/usr"
    bash "$here/check-window.sh" "$screenshot" "$root/usr/bin/vavodado" "$pkgdir/unpacked-window.png"
    ;;
install)
    screenshot=${1:?screenshot.sh}
    if [[ ${CI:-} != true || $(id -u) -ne 0 ]]; then
        echo "skipped: installs only with CI=true as root"
        exit 77
    fi
    if dpkg-query --show --showformat='${Status}' vavodado 2>/dev/null | grep -q installed; then
        echo "skipped: vavodado is installed already, and stays as it is"
        exit 77
    fi
    deb=$(the_deb)
    trap 'dpkg --purge vavodado >/dev/null || true' EXIT
    dpkg --install "$deb"
    check_files /usr
    [[ $(command -v vavodado) == /usr/bin/vavodado ]] ||
        { echo "vavodado in PATH is $(command -v vavodado || echo nothing)" >&2; exit 1; }
    [[ $(man -w vavodado) == /usr/share/man/man1/vavodado.1.gz ]] ||
        { echo "man finds no installed page vavodado(1)" >&2; exit 1; }
    bash "$here/check-window.sh" "$screenshot" vavodado "$pkgdir/installed-window.png"
    trap - EXIT
    dpkg --purge vavodado
    if [[ -e /usr/bin/vavodado || -e /usr/share/applications/$app_id.desktop ||
        -e /usr/share/doc/vavodado ]]; then
        echo "purging left files behind" >&2
        exit 1
    fi
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
