#!/usr/bin/env bash
# Makes the .deb from a built tree and checks what a user gets from it: the control
# fields, the dependencies, every installed file, that both programs run from the
# unpacked tree, and lintian's verdict when lintian is there.
# Usage: check_deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
deb=$(echo "$work"/molvane_"$version"_*.deb)
[ -f "$deb" ] || { echo "no molvane_${version}_*.deb in $(ls "$work")" >&2; exit 1; }

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = molvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = video ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for lib in libwxgtk3.2 libwxbase3.2 libavformat libavcodec libswscale libavutil libpng16 libjpeg62-turbo libc6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# Nothing of the build machine's development packages.
grep -q -- '-dev' <<<"$depends" && fail "Depends names a -dev package: $depends"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
expected=(
    ./usr/bin/molvane
    ./usr/bin/molvane-cli
    ./usr/share/applications/molvane.desktop
    ./usr/share/metainfo/molvane.metainfo.xml
    ./usr/share/man/man1/molvane.1.gz
    ./usr/share/man/man1/molvane-cli.1.gz
    ./usr/share/doc/molvane/copyright
    ./usr/share/doc/molvane/changelog.gz
    ./usr/share/molvane/slurm/parts.sbatch
    ./usr/share/molvane/slurm/merge.sbatch
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/molvane.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "missing $path"
done
unexpected=$(grep -E '\.(a|h|hpp|so)$|/include/|/lib/' <<<"$contents" || true)
[ -z "$unexpected" ] || fail "files that do not belong in it: $unexpected"

# Both programs start from the unpacked tree (no display needed for these answers).
dpkg-deb --extract "$deb" "$work/root"
out=$(env -u DISPLAY "$work/root/usr/bin/molvane" --version) || fail "molvane --version failed"
[ "$out" = "molvane $version" ] || fail "molvane --version says '$out'"
"$work/root/usr/bin/molvane-cli" --help | grep -q '^Usage:' || fail "molvane-cli --help"
file "$work/root/usr/bin/molvane" | grep -q 'not stripped' && fail "molvane is not stripped"
gzip -t "$work"/root/usr/share/man/man1/*.gz || fail "a manual page is not valid gzip"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/molvane.desktop" || fail "desktop entry"
fi

if command -v lintian >/dev/null; then
    # Errors and warnings fail the package; informational tags are left to the packager.
    if ! lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" >"$work/lintian.txt" 2>&1; then
        cat "$work/lintian.txt" >&2
        fail "lintian"
    fi
else
    echo "lintian not installed: skipped" >&2
fi

if ((failures)); then
    echo "$info" >&2
    exit 1
fi
echo "$deb: $(field Depends)"
