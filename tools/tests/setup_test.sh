#!/usr/bin/env bash
# tools/setup is idempotent, and a tarball whose checksum does not match stops it
# with a message naming the package.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tp=${TARVO_THIRD_PARTY:-$root/third_party}
fail=0; passed=0
check() { if [ "$1" = 0 ]; then passed=$((passed + 1)); echo "ok: $2"; else fail=$((fail + 1)); echo "FAILED: $2"; fi; }

snapshot() {
  find "$tp" -path "$tp/apt-backports" -prune -o -printf '%P %s %T@ %m\n' | sort
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort
}

# 1. A second run changes nothing.
before=$(snapshot)
out=$("$root/tools/setup" 2>&1); rc=$?
after=$(snapshot)
check $rc "setup runs again without error"
[ "$before" = "$after" ]; check $? "setup run again leaves third_party and the installed packages as they were"
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after") | head -n 20
! grep -qE 'installing|fetching|unpacking' <<<"$out"; check $? "setup run again fetches and installs nothing"

# 2. A checksum mismatch stops set-up and names the package.
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tp/npm"
echo "bun-webgpu-linux-x64 0.1.7 $(printf '0%.0s' $(seq 64))" > "$tmp/lock"
cp "$tp/npm/bun-webgpu-linux-x64-0.1.7.tgz" "$tmp/tp/npm/" 2>/dev/null
out=$(TARVO_THIRD_PARTY="$tmp/tp" TARVO_NPM_LOCK="$tmp/lock" "$root/tools/setup" npm 2>&1); rc=$?
[ $rc -ne 0 ]; check $? "a checksum mismatch makes setup fail"
grep -q 'checksum mismatch for npm package bun-webgpu-linux-x64@0.1.7' <<<"$out"; check $? "the message names the package ($out)"
[ ! -e "$tmp/tp/bun-webgpu-linux-x64@0.1.7" ]; check $? "nothing is unpacked from a mismatching tarball"

echo "$passed passed, $fail failed"
[ $fail -eq 0 ]
