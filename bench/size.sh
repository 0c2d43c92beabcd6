# Sourced by smoke.sh, run, callgrind and profile. The Morvith programs cannot read the environment yet (there is no
# os module), so each one carries the line
#     const benchSize = "full"
# and for MORVITH_BENCH_SIZE=small the harness runs a copy with "small" in its place. The Lua and
# Python twins read MORVITH_BENCH_SIZE themselves.

# morvith_script PROGRAM.mrv SCRATCH_DIR: prints the path of the script to run at the size that
# MORVITH_BENCH_SIZE asks for. Fails when the program lacks the size line.
morvith_script() {
  local src=$1 scratch=$2
  local marker='^const benchSize = "full"$'
  if ! grep -q "$marker" "$src"; then
    echo "$src: missing the line: const benchSize = \"full\"" >&2
    return 1
  fi
  if [[ ${MORVITH_BENCH_SIZE:-} != small ]]; then
    printf '%s\n' "$src"
    return 0
  fi
  local out
  out=$scratch/$(basename "$src")
  sed "s/$marker/const benchSize = \"small\"/" "$src" >"$out" || return 1
  printf '%s\n' "$out"
}

# The sets of programs: our own (programs/, the kinds of work a script does, tuned against) and
# the cross-language suite (suite/, well-known programs written from their algorithms).
bench_sets=(programs suite)

# bench_program DIR NAME: prints the .mrv path of the program NAME, looked up in each set (a name
# may also be given as SET/NAME). Fails when there is none.
bench_program() {
  local dir=$1 name=$2 set
  if [[ $name == */* && -f $dir/$name.mrv ]]; then
    printf '%s\n' "$dir/$name.mrv"
    return 0
  fi
  for set in "${bench_sets[@]}"; do
    if [[ -f $dir/$set/$name.mrv ]]; then
      printf '%s\n' "$dir/$set/$name.mrv"
      return 0
    fi
  done
  return 1
}
