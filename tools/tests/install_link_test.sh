#!/usr/bin/env bash
# An installed prefix as a user meets it: `cmake --install` makes Tarvo the installing user's
# handler of tarvo:// links, a bare launch of the installed program starts on the runtime's home
# screen, and `gio open tarvo://…` from another program reaches that running instance, which
# opens the link's page. Everything (home, config, data folders, the X server) is private to the test.
#   tools/tests/install_link_test.sh BUILD
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
fail=0
check() { if [ "$1" = 0 ]; then echo "ok: $2"; else fail=1; echo "FAILED: $2"; fi; }
work=$(mktemp -d)
prefix=$work/prefix
trap 'rm -rf "$work"' EXIT

# The installing user is this test's own: its config folder takes the handler choice.
export HOME=$work/user XDG_CONFIG_HOME=$work/user/config XDG_DATA_HOME=$work/user/data
export XDG_DATA_DIRS=$prefix/share:/usr/share
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
export TARVO_HOME=$work/tarvo
unset TARVO_RUNTIME_PORT TM_SESSION XDG_RUNTIME_DIR
out=$(cmake --install "$build" --prefix "$prefix" 2>&1); rc=$?
check $rc "cmake --install succeeds"
[ $rc = 0 ] || { echo "$out" | tail -n 20; exit 1; }
grep -qx "x-scheme-handler/tarvo=tarvo-desktop.desktop" "$XDG_CONFIG_HOME/mimeapps.list" 2>/dev/null
check $? "the install made the entry this user's tarvo:// handler"
[ "$(xdg-mime query default x-scheme-handler/tarvo)" = tarvo-desktop.desktop ]
check $? "xdg-mime names the installed entry as the handler"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export TARVO_RUNTIME_PORT=$port
log=$work/desktop.log
# Waits (at most $2 seconds) until the program's log holds the text $1.
logged() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

run_under_display() {
  "$prefix/bin/tarvo-desktop" 2>"$log" &
  desktop=$!
  logged "[host] loaded http://127.0.0.1:$port/#home" 60
  check $? "a bare launch of the installed program opens the runtime's home screen"
  logged "home screen shown" 60
  check $? "the home screen is drawn"

  link="tarvo://dev?url=http%3A%2F%2F127.0.0.1%3A$port%2F%3Flinked%3D1"
  gio open "$link"
  check $? "gio open $link"
  logged "[host] loaded http://127.0.0.1:$port/?linked=1" 60
  check $? "the running instance opened the link's page"
  kill -0 "$desktop" 2>/dev/null
  check $? "the running instance is still the one that runs"
  kill -TERM "$desktop"
  wait "$desktop"
  [ $fail = 0 ] || { echo "--- program output"; tail -n 40 "$log"; }
  return $fail
}
export -f run_under_display logged check
export prefix port log fail
"$here/../with-xvfb" bash -c run_under_display
exit $?
