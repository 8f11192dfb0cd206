#!/usr/bin/env bash
# Installs the program as a desktop application and as a Debian package
# into scratch folders, and checks what a desktop and apt will see.
set -euo pipefail
build="$1"
app_id=org.risuem.Risuem
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

check_tree() {
    local root="$1"
    [ -x "$root/bin/Project1" ] || fail "$root/bin/Project1 missing"
    [ -x "$root/bin/risuem-render" ] || fail "$root/bin/risuem-render missing"
    [ -x "$root/bin/risuem-share" ] || fail "$root/bin/risuem-share missing"
    "$root/bin/risuem-render" --version | grep -q '^risuem-render ' || fail "risuem-render does not run"
    for f in "share/applications/$app_id.desktop" \
             "share/applications/$app_id.Share.desktop" \
             "share/man/man1/Project1.1.gz" "share/man/man1/risuem-render.1.gz" "share/man/man1/risuem-share.1.gz" \
             "share/icons/hicolor/scalable/apps/$app_id.svg" \
             "share/icons/hicolor/256x256/apps/$app_id.png" \
             "share/metainfo/$app_id.metainfo.xml"; do
        [ -s "$root/$f" ] || fail "$root/$f missing"
    done
    desktop-file-validate "$root/share/applications/$app_id.desktop"
    desktop-file-validate "$root/share/applications/$app_id.Share.desktop"
    appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml"
    grep -qx 'Exec=Project1' "$root/share/applications/$app_id.desktop" || fail "desktop entry does not start Project1"
    grep -qx "Icon=$app_id" "$root/share/applications/$app_id.desktop" || fail "desktop entry names another icon"
    # The share window: a file manager's Open With hands it the file, and
    # the main entry offers it as an action.
    grep -qx 'Exec=risuem-share %f' "$root/share/applications/$app_id.Share.desktop" || fail "share entry takes no file"
    grep -qx 'Actions=share;' "$root/share/applications/$app_id.desktop" || fail "main entry has no share action"
    grep -qx 'Name\[ru\]=Поделиться…' "$root/share/applications/$app_id.desktop" || fail "share action not in Russian"
    grep -qx 'Exec=risuem-share' "$root/share/applications/$app_id.desktop" || fail "share action does not start risuem-share"
    grep -q '<binary>risuem-share</binary>' "$root/share/metainfo/$app_id.metainfo.xml" || fail "metainfo does not provide risuem-share"
    file "$root/share/icons/hicolor/256x256/apps/$app_id.png" | grep -q '256 x 256' || fail "icon is not 256 px"
}

echo "== cmake --install"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"

echo "== cpack -G DEB"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb="$(ls "$scratch"/risuem_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libqt6dbus6 libc6 libstdc++6 qt6-qpa-plugins; do
    grep -q "$lib" <<<"$depends" || fail "package does not depend on $lib"
done
recommends="$(dpkg-deb -f "$deb" Recommends)"
grep -qw qt6-wayland <<<"$recommends" || fail "package does not recommend qt6-wayland"
grep -qw ffmpeg <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "package does not suggest ffmpeg"
dpkg -x "$deb" "$scratch/root"
check_tree "$scratch/root/usr"

echo "== lintian"
if command -v lintian >/dev/null; then
    lintian --info --display-info --pedantic --no-tag-display-limit "$deb" > "$scratch/lintian.txt" 2>&1 || true
    cat "$scratch/lintian.txt"
    ! grep -qE '^[EW]: ' "$scratch/lintian.txt" || fail "lintian reports errors or warnings"
    for tag in hardening-no-bindnow hardening-no-relro binary-has-unneeded-section; do
        ! grep -q " $tag " "$scratch/lintian.txt" || fail "lintian: $tag"
    done
else
    fail "lintian is not installed"
fi

echo "== apt can satisfy it"
if command -v apt-get >/dev/null; then
    apt-get install -s -q "$deb" | grep -q "^Inst risuem" || fail "apt cannot install the package"
fi

echo "== the packaged programs start"
for program in Project1 risuem-share; do
    QT_QPA_PLATFORM=offscreen "$scratch/root/usr/bin/$program" &
    pid=$!
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the packaged $program ended at start"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done
echo "packaging: all checks passed"
