#!/usr/bin/env bash
# `cmake --install BUILD --prefix P` into a fresh folder: the program, its resources and libraries,
# the desktop entry (with its icon and the tarvo:// handler) and our own icon land where they belong.
#   tools/tests/install_test.sh BUILD
set -u
build=$1
fail=0
check() { if [ "$1" = 0 ]; then echo "ok: $2"; else fail=1; echo "FAILED: $2"; fi; }
prefix=$(mktemp -d)
user=$(mktemp -d)
trap 'rm -rf "$prefix" "$user"' EXIT
# The install registers the handler for the installing user: this test's own, not the machine's.
export HOME=$user XDG_CONFIG_HOME=$user/config

out=$(cmake --install "$build" --prefix "$prefix" 2>&1); rc=$?
check $rc "cmake --install succeeds"
[ $rc = 0 ] || echo "$out" | tail -n 20

[ -x "$prefix/bin/tarvo-desktop" ]; check $? "the program is installed and executable"
[ -x "$prefix/share/tarvo/bin/tarvo" ]; check $? "the daemon stand-in is installed beside the resources"
for file in frame-art.json splash.html js/frame.js js/window-size.js runtime/index.html info.json; do
  [ -f "$prefix/share/tarvo/$file" ]; check $? "resource $file is installed"
done
[ -d "$prefix/lib/tarvo/web-process-extensions" ]; check $? "the web-process extensions are installed"

entry=$prefix/share/applications/tarvo-desktop.desktop
[ -f "$entry" ]; check $? "the desktop entry is installed"
grep -qx "Exec=$prefix/bin/tarvo-desktop %u" "$entry"; check $? "the entry starts the installed program with the link"
grep -qx "Icon=tarvo-desktop" "$entry"; check $? "the entry names its icon"
grep -q "^MimeType=.*x-scheme-handler/tarvo;" "$entry"; check $? "the entry handles tarvo:// links"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry"; check $? "the entry is a valid desktop entry"
fi
icon=$prefix/share/icons/hicolor/256x256/apps/tarvo-desktop.png
[ -f "$icon" ]; check $? "the icon is installed under the name the entry gives"
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; check $? "the icon is a PNG"
# 256 by 256, as its folder says: width and height are the IHDR's first two words.
[ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')" = " 0 0 1 0 0 0 1 0" ]; check $? "the icon is 256 by 256"
if command -v update-desktop-database >/dev/null; then
  grep -q "x-scheme-handler/tarvo=tarvo-desktop.desktop" "$prefix/share/applications/mimeinfo.cache"
  check $? "the prefix's desktop database names the handler"
fi
if command -v xdg-mime >/dev/null; then
  grep -qx "x-scheme-handler/tarvo=tarvo-desktop.desktop" "$XDG_CONFIG_HOME/mimeapps.list"
  check $? "the installing user's tarvo:// handler is the installed entry"
fi
# The installed program runs from the prefix: it finds its resources there.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tarvo-desktop" 2>&1); rc=$?
grep -q "no display" <<<"$out"; check $? "the installed program starts (and says it has no display): $out"
exit $fail
