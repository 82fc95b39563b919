#!/usr/bin/env bash
# scripts/run's first steps, the package check and the build, as a desktop user and as root: the
# real scripts/run and scripts/install-deps in a copy of the scripts folder, with stand-ins for
# the build, the application and the package tools (dpkg-query reports kt-missing-package missing,
# sudo and apt-get only record how they were called). The user is nobody when the test runs as
# root, else the one running it (the root cases are then skipped).
#   run_packages_test.sh <scripts folder>
set -uo pipefail
scripts=$1
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d /tmp/kt-run-packages-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root log=$scratch/log
mkdir -p "$root/scripts/packages/run" "$root/build/src/main" "$scratch"/{bin,home,log}
cp "$scripts/run" "$scripts/install-deps" "$root/scripts/"
printf 'kt-present-package\nkt-missing-package  # the one reported missing\n' >"$root/scripts/packages/run/list.txt"

# Each stand-in appends "uid through-sudo arguments" to its log; the logs' folder is written into
# them, since a real sudo would not pass the environment on.
stand_in() { # stand_in PATH LOG [final command]
  cat >"$1" <<EOF
#!/usr/bin/env bash
echo "\$(id -u) \${KT_THROUGH_SUDO:-no-sudo} \$*" >>"$log/$2"
${3:-}
EOF
  chmod 0755 "$1"
}
stand_in "$root/scripts/build" build
stand_in "$root/build/src/main/kelvara-tolkaro" app "exit 7"
stand_in "$scratch/bin/apt-get" apt-get
stand_in "$scratch/bin/sudo" sudo 'KT_THROUGH_SUDO=through-sudo exec "$@"'
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
[[ ${!#} == kt-missing-package ]] && exit 1
printf 'install ok installed'
EOF
printf '#!/bin/sh\necho v20.19.0\n' >"$scratch/bin/node"
printf '#!/bin/sh\n' >"$scratch/bin/npm"
chmod 0755 "$scratch/bin"/*
# The same tools without sudo: the system's commands, less its sudo.
mkdir "$scratch/bin-no-sudo"
for folder in "$scratch/bin" /usr/local/bin /usr/bin /usr/sbin /bin /sbin; do # the first one wins
  ln -s -t "$scratch/bin-no-sudo" "$folder"/* 2>/dev/null
done
rm "$scratch/bin-no-sudo/sudo"

if [[ $(id -u) == 0 ]]; then
  user=65534 as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 0755 "$scratch"
  chown -R 65534:65534 "$root" "$scratch/home" "$log"
else
  user=$(id -u) as_user=()
fi
lines() { [[ -f $log/$1 ]] && wc -l <"$log/$1" || echo 0; }
logged() { [[ -f $log/$1 ]] && cat "$log/$1"; }
# run_script AS PATH: scripts/run as AS (root or user) with PATH.
run_script() {
  rm -f "$log"/*
  local as=()
  [[ $1 == user ]] && as=("${as_user[@]}")
  "${as[@]}" env -i HOME="$scratch/home" PATH="$2" DISPLAY=:kt-test \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$root/scripts/run" --an-argument \
    >"$scratch/output" 2>&1
  status=$?
}

# 1. A user, one package missing: sudo asked once, for that package alone; the build and the
# application are the user's.
run_script user "$scratch/bin:/usr/bin:/bin"
check "user: the script's status is the application's" test "$status" -eq 7
check "user: sudo was asked exactly once" test "$(lines sudo)" -eq 1
check "user: as the user" test "$(logged sudo | cut -d' ' -f1)" = "$user"
check "user: the package lists were refreshed through sudo" \
  grep -qxF "$user through-sudo update -qq" "$log/apt-get"
check "user: the missing package alone was installed, through sudo" \
  grep -qxF "$user through-sudo install -y -qq kt-missing-package" "$log/apt-get"
check "user: apt-get ran for nothing else" test "$(lines apt-get)" -eq 2
check "user: the build ran once, as the user, not through sudo" test "$(logged build)" = "$user no-sudo --app"
check "user: the application ran as the user, not through sudo" \
  test "$(logged app)" = "$user no-sudo --an-argument"
grep -q 'asking sudo' "$scratch/output"
check "user: the script says why it asks sudo" test $? -eq 0

# 2. A user, nothing missing: no sudo at all.
sed -i '/kt-missing-package/d' "$root/scripts/packages/run/list.txt"
run_script user "$scratch/bin:/usr/bin:/bin"
check "user, nothing missing: sudo was not asked" test "$(lines sudo)" -eq 0
check "user, nothing missing: apt-get did not run" test "$(lines apt-get)" -eq 0
check "user, nothing missing: the application ran as the user" test "$(logged app)" = "$user no-sudo --an-argument"
echo kt-missing-package >>"$root/scripts/packages/run/list.txt"

# 3. A user, a package missing and no sudo: a clear error naming what to install; nothing built.
run_script user "$scratch/bin-no-sudo"
check "user, no sudo: the script fails" test "$status" -ne 0 -a "$status" -ne 7
check "user, no sudo: it says what to install as root" grep -qF "apt-get install kt-missing-package" "$scratch/output"
check "user, no sudo: nothing was built or run" test "$(lines build)" -eq 0 -a "$(lines app)" -eq 0

if [[ $(id -u) == 0 ]]; then
  # 4. Root, a package missing: installed directly, no sudo.
  run_script root "$scratch/bin:/usr/bin:/bin"
  check "root: the script's status is the application's" test "$status" -eq 7
  check "root: sudo was not asked" test "$(lines sudo)" -eq 0
  check "root: the missing package alone was installed, directly" \
    grep -qxF "0 no-sudo install -y -qq kt-missing-package" "$log/apt-get"
  check "root: the build and the application ran as root" \
    test "$(logged build)" = "0 no-sudo --app" -a "$(logged app)" = "0 no-sudo --an-argument"

  # 5. A user whose build folder an earlier run as root made: a clear error before anything.
  chown -R 0:0 "$root/build"
  run_script user "$scratch/bin:/usr/bin:/bin"
  check "user, root's build folder: the script fails" test "$status" -ne 0 -a "$status" -ne 7
  check "user, root's build folder: it says whose the folder is and what to do" \
    grep -qF "$root/build belongs to root, so nobody cannot build into it. Remove it first: sudo rm -rf $root/build" \
    "$scratch/output"
  check "user, root's build folder: sudo was not asked, nothing was built" \
    test "$(lines sudo)" -eq 0 -a "$(lines build)" -eq 0
else
  echo "skip - the root cases (the test runs as $(id -un))"
fi

((failures == 0)) || { sed 's/^/last output: /' "$scratch/output"; echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
