# Shared start of the side-by-side comparison scripts (sourced, not run).
# compare_setup NAME BENCH TOOL...: sets $bench to the benchmark program of the
# build folder in $build and $work to a scratch folder removed on exit; exits 0
# with a line saying why when the program is not built or a tool is missing.
compare_setup() {
  local name=$1 program=$2
  shift 2
  bench="$build/bench/$program"
  if [[ ! -x "$bench" ]]; then
    echo "$name: $bench is not built"; exit 0
  fi
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then echo "$name: $tool is not installed"; exit 0; fi
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}
