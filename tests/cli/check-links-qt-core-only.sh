#!/usr/bin/env bash
# vistrel-cli must start without loading Qt Gui: loading it and the libraries under it costs
# more than listing a large cache. Checks the libraries the program asks the loader for.
# Usage: check-links-qt-core-only.sh PROGRAM
set -euo pipefail
program=$1
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$program needs:" $needed
failed=0
grep -qx 'libQt6Core.so.6' <<<"$needed" || { echo "FAIL it does not need Qt Core: is this the program?"; failed=1; }
for library in $needed; do
    case $library in
    libQt6Gui* | libQt6Widgets* | libGL* | libEGL* | libOpenGL* | libX11* | libxkb* | libfontconfig* | libfreetype* | libpng*)
        echo "FAIL it needs $library"
        failed=1
        ;;
    esac
done
exit "$failed"
