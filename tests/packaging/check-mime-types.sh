#!/usr/bin/env bash
# Registers our MIME types in a private shared-mime-info database and asks GLib's gio what type
# each cache is, by name and by content; then checks that the desktop file and the AppStream
# metainfo claim exactly the types that the XML defines.
# Usage: check-mime-types.sh PACKAGING_DIR SHARED_DIR
# Needs: shared-mime-info (update-mime-database), libglib2.0-bin (gio), libxml2-utils (xmllint).
set -euo pipefail
packaging=$1 shared=$2
for tool in update-mime-database gio xmllint; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make test-deps installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xmllint --noout "$packaging/vistrel-mime.xml"
mkdir -p "$work/share/mime/packages" "$work/files"
# The parent type application/x-ole-storage comes from the system's own definitions.
cp /usr/share/mime/packages/freedesktop.org.xml "$work/share/mime/packages/"
cp "$packaging/vistrel-mime.xml" "$work/share/mime/packages/vistrel.xml"
update-mime-database "$work/share/mime" 2>"$work/update.log" ||
    { cat "$work/update.log" >&2; exit 1; }

xp=$shared/fixtures/real/tritanium-tbb-1.db
cache=$shared/fixtures/thumbcache/fmt32-thumbcache_32.db
index=$shared/fixtures/thumbcache/fmt32-thumbcache_idx.db
failed=0
# file name, copied from, the type expected
while read -r name from expected; do
    cp "$from" "$work/files/$name"
    got=$(XDG_DATA_HOME="$work/none" XDG_DATA_DIRS="$work/share" \
          gio info -a standard::content-type "$work/files/$name" | sed -n 's/^ *standard::content-type: //p')
    if [[ $got == "$expected" ]]; then
        echo "ok   $name: $got"
    else
        echo "FAIL $name: $got, expected $expected"
        failed=1
    fi
done <<EOF_CASES
Thumbs.db $xp application/x-thumbs-db
ehthumbs.db $xp application/x-thumbs-db
gallery.db $xp application/x-ole-storage
thumbcache_96.db $cache application/x-windows-thumbcache
iconcache_32.db $cache application/x-windows-thumbcache
cache-copy.bin $cache application/x-windows-thumbcache
thumbcache_idx.db $index application/x-windows-thumbcache-index
index-copy.bin $index application/x-windows-thumbcache-index
EOF_CASES

defined=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$packaging/vistrel-mime.xml" | sort)
desktop=$(sed -n 's/^MimeType=//p' "$packaging/vistrel.desktop" | tr ';' '\n' | sed '/^$/d' | sort)
metainfo=$(sed -n 's/.*<mediatype>\(.*\)<\/mediatype>.*/\1/p' "$packaging"/*.metainfo.xml | sort)
[[ $desktop == "$defined" ]] || { echo "FAIL the desktop file's MimeType= is not the types defined:"; echo "$desktop"; failed=1; }
[[ $metainfo == "$defined" ]] || { echo "FAIL the metainfo's mediatypes are not the types defined:"; echo "$metainfo"; failed=1; }
grep -qx 'Exec=vistrel %f' "$packaging/vistrel.desktop" || { echo "FAIL the desktop file does not pass the file on"; failed=1; }
exit "$failed"
