#!/usr/bin/env bash
# Builds the Debian packages from a Release tree, checks them with lintian, unpacks zinnow-host
# into a scratch root, compares its files with zinnow-host.files, verifies the service unit, and
# runs the unpacked host through a first start: data seed, serve under strace (the one-time
# password once, on standard output only; every system call one the unit's filter allows), a
# sign-in by telnet, a second start that prints no password, data check. Exits non-zero on a fault.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/package.log
fail() {
  echo "packaging: $*" >&2
  exit 1
}

# The packages carry /usr and /etc paths, whatever the tree was configured with before.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZINNOW_CLIENT=ON \
  -DZINNOW_TESTS=OFF -DZINNOW_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >"$log" 2>&1 || { tail -n 30 "$log"; fail "cmake failed"; }
if ! cmake --build "$build" --parallel "$(nproc)" >>"$log" 2>&1; then
  grep -vE '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 60
  fail "build failed; the whole log is $log"
fi
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >>"$log" 2>&1) || { tail -n 30 "$log"; fail "cpack failed"; }
host_deb=$(ls "$build"/packages/zinnow-host_*.deb)
client_deb=$(ls "$build"/packages/zinnow-client_*.deb)

# Errors fail; warnings are shown, so that they are seen.
status=0
findings=$(lintian --fail-on error --tag-display-limit 0 "$host_deb" "$client_deb" 2>&1) || status=$?
grep -v -e 'running with root privileges' -e '^I: ' <<<"$findings" || true
[ "$status" -eq 0 ] || fail "lintian found errors"

scratch=$(mktemp -d)
# A host still running when the script fails is stopped, a traced one with its tracer.
cleanup() {
  local pid
  pid=$(cat "$scratch/pid" 2>/dev/null) || pid=
  if [ -n "$pid" ]; then
    kill $(pgrep -P "$pid") "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg -x "$host_deb" "$scratch/root"
(cd "$scratch/root" && find . ! -type d | sed 's|^\.||' | sort) >"$scratch/files"
grep -v '^#' "$here/zinnow-host.files" | sed "s|@TRIPLET@|$triplet|" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "zinnow-host's files differ from zinnow-host.files"
dpkg-deb --ctrl-tarfile "$host_deb" | tar -xO ./conffiles | grep -x /etc/zinnow/bbshost.toml >/dev/null ||
  fail "/etc/zinnow/bbshost.toml is not a conffile"
dpkg-deb -c "$client_deb" | grep ' ./usr/games/travk401 -> ' >/dev/null || fail "zinnow-client has no /usr/games/travk401"
echo "zinnow-host unpacked into a scratch root: $(wc -l <"$scratch/files") files as listed"

# The unit against the unpacked files and the system's own units (systemd-analyze reads a root).
verify=$scratch/verify
dpkg -x "$host_deb" "$verify"
cp -a /lib/systemd/system/. "$verify/lib/systemd/system/"
mkdir -p "$verify/bin" && cp /usr/bin/kill "$verify/bin/"
# Every program the unit runs is the package's own or one of a package it depends on (a minimal
# system has no /bin/kill without procps, and the reload then fails).
depends=$(dpkg-deb -f "$host_deb" Depends)
for program in $(sed -n 's/^Exec[A-Za-z]*=[-@:+!]*\([^ ]*\).*/\1/p' \
  "$verify/lib/systemd/system/bbshost.service" | sort -u); do
  [ -e "$scratch/root$program" ] && continue
  owner=$(dpkg -S "$program" 2>/dev/null | cut -d: -f1) || fail "no package has $program, which bbshost.service runs"
  grep -qE "(^|, )$owner( |,|$)" <<<"$depends" ||
    fail "bbshost.service runs $program of $owner, which zinnow-host does not depend on"
done
systemd-analyze verify --man=no --root="$verify" /lib/systemd/system/bbshost.service ||
  fail "systemd-analyze verify found faults in bbshost.service"
systemd-analyze security --offline=yes --root="$verify" bbshost.service | tail -n 1

# The unpacked host, with the package's configuration moved into the scratch root, run as an
# unprivileged user as the service is (SQLite, run by root, hands its files over with fchown).
run=$scratch/root
sed -e "s|\"/usr/|\"$run/usr/|; s|\"/var/lib/zinnow\"|\"$run/var/lib/zinnow\"|; s|^port = .*|port = 0|" \
  "$run/etc/zinnow/bbshost.toml" >"$scratch/bbshost.toml"
out=$scratch/out
mkdir -p "$run/var/lib/zinnow" "$out"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$scratch"
  chown nobody:nogroup "$run/var/lib/zinnow" "$out"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
export LD_LIBRARY_PATH=$run/usr/lib/$triplet/zinnow
host=("${as_user[@]}" "$run/usr/bin/bbshost" --config "$scratch/bbshost.toml")
"${host[@]}" data seed >"$out/seed.out"
grep -q 'created TRAVEKPZ.DAT' "$out/seed.out" || fail "data seed made no puzzle file"

# Starts serve in the background (after the command words given, such as strace), output to
# $1.out and $1.err, and waits for the telnet port.
start() {
  local name=$1
  shift
  "${as_user[@]}" "$@" "$run/usr/bin/bbshost" --config "$scratch/bbshost.toml" serve \
    >"$out/$name.out" 2>"$out/$name.err" &
  echo $! >"$scratch/pid"
  for _ in $(seq 100); do
    port=$(sed -n 's/.* telnet listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/$name.err")
    grep -q 'host started' "$out/$name.err" && [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$out/$name.err" >&2
  fail "the unpacked host did not start"
}
# Stops bbshost with SIGTERM, as systemd does (under strace, the traced child), and expects
# status 0.
stop() {
  local pid host_pid
  pid=$(cat "$scratch/pid")
  host_pid=$(pgrep -n -x bbshost -P "$pid" || echo "$pid")
  kill -TERM "$host_pid"
  wait "$pid" || fail "the unpacked host ended with status $? on SIGTERM"
  rm -f "$scratch/pid"
}

# Where tracing is not allowed (a container without ptrace) the system-call check is skipped.
tracer=()
if "${as_user[@]}" strace -f -qq -o /dev/null true 2>/dev/null; then
  tracer=(strace -f -qq -o "$out/trace")
else
  echo "strace cannot trace here: the check of the system calls against the unit's filter is skipped"
fi
start first "${tracer[@]}"
[ "$(grep -c 'one-time password' "$out/first.out")" -eq 1 ] ||
  fail "the first start did not print the one-time password once on standard output"
password=$(sed -n 's/.*one-time password \([^ ]*\)$/\1/p' "$out/first.out")
grep -qF "$password" "$out/first.err" && fail "the one-time password reached standard error"
python3 "$here/sign_in_once.py" "$port" "$password" || fail "the sign-in on the unpacked host failed"
stop
grep -q 'one-time password of SYSOP replaced' "$out/first.err" || fail "no new password logged"

# Every system call serve made must pass the unit's filter: @system-service without @privileged
# and @resources.
[ ${#tracer[@]} -eq 0 ] || python3 - "$out/trace" "$here/bbshost.service" <<'PY' ||
import re, subprocess, sys
def expand(name, seen=None):
    seen = set() if seen is None else seen
    calls = set()
    out = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                         capture_output=True, text=True).stdout.splitlines()
    for line in out[1:]:
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        if item.startswith("@"):
            if item not in seen:
                seen.add(item)
                calls |= expand(item, seen)
        else:
            calls.add(item)
    return calls
allowed, denied = set(), set()
for line in open(sys.argv[2]):
    m = re.match(r"SystemCallFilter=(~?)(.*)", line.strip())
    if m:
        names = set().union(*(expand(n) if n.startswith("@") else {n} for n in m.group(2).split()))
        (denied if m.group(1) else allowed).update(names)
allowed -= denied
made = set()
for line in open(sys.argv[1]):
    m = re.match(r"\d+\s+(?:<\.\.\. )?(\w+)[( ]", line)
    if m and not line.split(None, 1)[1].startswith(("+++", "---")):
        made.add(m.group(1))
made.discard("execve")  # strace's own start of the program
refused = sorted(made - allowed)
if refused:
    print("refused by the unit's filter: " + " ".join(refused), file=sys.stderr)
    sys.exit(1)
print(f"serve made {len(made)} kinds of system call, all allowed by the unit's filter")
PY
  fail "serve made system calls the unit's filter refuses"

start second
stop
grep -q 'one-time password' "$out/second.out" && fail "the second start printed a password again"
"${host[@]}" data check TRAVEKPZ.DAT >/dev/null || fail "data check of the unpacked puzzle file failed"
echo "packages: $(basename "$host_deb") and $(basename "$client_deb") built, checked and run"
