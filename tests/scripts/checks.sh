# Sourced by the script tests: named checks counted in $failures, and process probes.

failures=0
check() { # check "what" command...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

# The value of KEY=... in the report file $scratch/report.
value() { sed -n "s/^$1=//p" "$scratch/report"; }

# Whether process $1 is alive (neither gone nor a zombie).
alive() {
  local line state
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  state=${line##*) }
  [[ ${state%% *} != [ZX] ]]
}
gone() { ! alive "$1"; }
