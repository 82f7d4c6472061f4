#!/usr/bin/env bash
# Unpacks the Debian package that `make deb` builds and runs the programs from the unpacked
# tree: vistrel-cli --version, list and report (which it hands to vistrel-cli-pictures in the
# package's private folder), and the window program on the offscreen platform, given a cache.
# Also checks that the package holds every file the desktop needs, and that vistrel-cli does not
# load Qt Gui.
# Usage: check-deb.sh PACKAGES_DIR CACHE
# Needs: dpkg (dpkg-deb).
set -euo pipefail
packages=$1 cache=$2
deb=$(find "$packages" -maxdepth 1 -name 'vistrel_*.deb' | sort | tail -n1)
[[ -n $deb ]] || { echo "FAIL: no vistrel_*.deb in $packages: the package was not built (make deb)" >&2; exit 1; }
work=$(mktemp -d)
app=""
trap '[[ -n $app ]] && kill "$app" 2>/dev/null; rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
root=$work/root
failed=0

for file in usr/bin/vistrel usr/bin/vistrel-cli usr/libexec/vistrel/vistrel-cli-pictures \
            usr/share/applications/vistrel.desktop \
            usr/share/mime/packages/vistrel.xml usr/share/metainfo/org.vistrel.Vistrel.metainfo.xml \
            usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vistrel.png \
            usr/share/icons/hicolor/scalable/apps/vistrel.svg \
            usr/share/man/man1/vistrel.1.gz usr/share/man/man1/vistrel-cli.1.gz \
            usr/share/doc/vistrel/LICENSE usr/share/doc/vistrel/copyright usr/share/doc/vistrel/changelog.gz; do
    [[ -f $root/$file ]] || { echo "FAIL the package lacks /$file"; failed=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in fonts-wine libqt6widgets6 libjpeg62-turbo; do
    [[ $depends == *"$package"* ]] || { echo "FAIL Depends lacks $package"; failed=1; }
done

version=$("$root/usr/bin/vistrel-cli" --version)
echo "vistrel-cli --version: $version"
[[ $version == "vistrel-cli "[0-9]* ]] || { echo "FAIL unexpected version line"; failed=1; }
mkdir "$work/in"
cp "$cache" "$work/in/Thumbs.db"
rows=$("$root/usr/bin/vistrel-cli" list --json "$work/in/Thumbs.db" | head -c 200)
[[ $rows == "{"* ]] || { echo "FAIL vistrel-cli list printed: $rows"; failed=1; }
if readelf -d "$root/usr/bin/vistrel-cli" | grep -q 'NEEDED.*libQt6Gui'; then
    echo "FAIL vistrel-cli needs Qt Gui"
    failed=1
fi
"$root/usr/bin/vistrel-cli" report -q -o "$work/report" "$work/in/Thumbs.db" ||
    { echo "FAIL vistrel-cli report ended with $?"; failed=1; }
[[ -s $work/report/report.html ]] || { echo "FAIL vistrel-cli report wrote no report.html"; failed=1; }

# The window cannot be looked at offscreen: it must start, open the cache and keep running
# without a word on its error output (a missing library or plugin says so there and ends).
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$root/usr/bin/vistrel" "$work/in/Thumbs.db" \
    >"$work/window.log" 2>&1 &
app=$!
sleep 3
if kill -0 "$app" 2>/dev/null; then
    echo "vistrel: running from the unpacked tree after 3 s"
else
    wait "$app" && status=0 || status=$?
    app=""
    echo "FAIL vistrel ended with $status"
    failed=1
fi
if grep -v -e 'This plugin does not support' "$work/window.log" | grep -q .; then
    echo "FAIL vistrel said:"
    cat "$work/window.log"
    failed=1
fi
exit "$failed"
