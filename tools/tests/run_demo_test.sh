#!/usr/bin/env bash
# tools/run-demo (`make run`) with stand-ins for the two programs it starts: it serves the runtime
# page on a free port when the usual one is taken, keeps the window picture in this user's runtime
# folder, and prints both.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
check() { if [ "$1" = 0 ]; then echo "ok: $2"; else fail=1; echo "FAILED: $2"; fi; }

tmp=$(mktemp -d)
holder=
cleanup() { [ -n "$holder" ] && kill "$holder" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

# The build folder: a simulator that reports what it was given, and a daemon that listens on its
# --port and notes it.
build=$tmp/build
mkdir -p "$build/bin" "$build/share/tarvo/bin"
cat >"$build/bin/tarvo-desktop" <<'SH'
#!/usr/bin/env bash
echo "desktop $* picture=${TARVO_WINDOW_PICTURE:-} display=${DISPLAY:+yes}"
SH
cat >"$build/share/tarvo/bin/tarvo" <<SH
#!/usr/bin/env bash
echo "\$4" >"$tmp/daemon-port"
exec python3 -c 'import socket, sys, time; s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(60)' "\$4"
SH
chmod +x "$build/bin/tarvo-desktop" "$build/share/tarvo/bin/tarvo"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

run() { env -u DISPLAY -u WAYLAND_DISPLAY "$@" timeout 60 "$root/tools/run-demo" "$build" 2>&1; }

# 1. The usual port is held by someone else: another one is chosen, and the page and picture are named.
taken=$(free_port)
python3 -c 'import socket, sys, time; s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(120)' "$taken" &
holder=$!
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$taken") 2>/dev/null && break; sleep 0.05; done
mkdir -p "$tmp/xdg"
out=$(run XDG_RUNTIME_DIR="$tmp/xdg" TARVO_HOME="$tmp/home" TARVO_RUNTIME_PORT="$taken"); rc=$?
echo "$out"
check $rc "run-demo ends with the simulator"
served=$(cat "$tmp/daemon-port" 2>/dev/null)
[ -n "$served" ] && [ "$served" != "$taken" ]; check $? "the daemon gets a port other than the taken one ($served)"
grep -q "desktop --url http://127.0.0.1:$served/#home " <<<"$out"; check $? "the window opens the page on the daemon's port"
grep -q "port $taken is taken" <<<"$out"; check $? "says that the usual port is taken"
grep -q "runtime page: http://127.0.0.1:$served/#home" <<<"$out"; check $? "prints the page's address"
picture=$tmp/xdg/tarvo/window.png
grep -q "picture=$picture display=yes" <<<"$out"; check $? "the picture goes to the runtime folder under XDG_RUNTIME_DIR"
grep -q "written every 3 seconds to $picture" <<<"$out"; check $? "prints the picture's path"
[ "$(stat -c %a "$tmp/xdg/tarvo")" = 700 ]; check $? "the runtime folder is private"
[ ! -e "$build/run" ]; check $? "nothing is written into the build folder"

# 2. A free usual port is used as it is; without XDG_RUNTIME_DIR the picture goes to the home's run folder.
port=$(free_port)
out=$(run -u XDG_RUNTIME_DIR TARVO_HOME="$tmp/home" TARVO_RUNTIME_PORT="$port"); rc=$?
echo "$out"
check $rc "run-demo ends with the simulator"
[ "$(cat "$tmp/daemon-port")" = "$port" ]; check $? "a free port is kept"
! grep -q "is taken" <<<"$out"; check $? "no word about a taken port"
grep -q "picture=$tmp/home/run/window.png " <<<"$out"; check $? "the picture goes to <home>/run without XDG_RUNTIME_DIR"
exit $fail
