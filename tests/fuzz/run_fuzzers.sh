#!/usr/bin/env bash
# Runs the libFuzzer harnesses of a fuzz build, each for SECONDS, on a copy of
# its seed corpus so the checked-in corpus stays as it is. Any crash,
# sanitizer report, leak, broken property or time-out fails the run; the
# failing harness and its input (hex and base64) are printed.
#
#   run_fuzzers.sh BUILD_DIR SECONDS [HARNESS...]
#
# FUZZ_JOBS harnesses run at a time (default 2); FUZZ_KEEP=1 keeps the grown
# corpora and prints where they are, for merging into the tree by hand.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build folder}"
seconds="${2:?seconds per harness}"
shift 2
jobs="${FUZZ_JOBS:-2}"
keep="${FUZZ_KEEP:-0}"

harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for dir in "$here"/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

# Inputs that take longer than this, or a run that grows past this memory, are failures.
per_input_timeout=10
rss_limit_mb=2048
max_len_of() {
  case "$1" in
    tls_credentials | http2_session | http1_connection) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
[[ -x "$symbolizer" ]] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The JSON library's deep template frames make the fake stacks that catch use of a returned
# frame cost seven runs in eight there; that harness goes without them.
asan_options_of() {
  case "$1" in
    ravlo_settings) echo "detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" ;;
    *) echo "${ASAN_OPTIONS:-}" ;;
  esac
}

work="$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")"
((keep)) || trap 'rm -rf "$work"' EXIT

run_one() {
  local name="$1" dir="$work/$1"
  local program="$build/tests/fuzz/${name}_fuzzer"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$here/corpus/$name/." "$dir/corpus/"
  local options=(-max_total_time="$seconds" -timeout="$per_input_timeout"
    -rss_limit_mb="$rss_limit_mb" -max_len="$(max_len_of "$name")"
    -artifact_prefix="$dir/artifacts/" -print_final_stats=1)
  [[ -f "$here/$name.dict" ]] && options+=(-dict="$here/$name.dict")
  if [[ ! -x "$program" ]]; then
    echo "missing program $program" >"$dir/log"
    echo 127 >"$dir/status"
    return
  fi
  ASAN_OPTIONS="$(asan_options_of "$name")" "$program" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

report() {
  local name="$1" dir="$work/$1" status
  status="$(cat "$dir/status")"
  local done_line
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" | tail -1)"
  if [[ "$status" == 0 ]] && ! ls "$dir/artifacts" | grep -q .; then
    echo "fuzz: $name ok (${seconds}s) ${done_line:-}"
    return 0
  fi
  echo "fuzz: $name FAILED (exit status $status)"
  echo "---- $name: end of log"
  tail -n 60 "$dir/log"
  local artifact
  for artifact in "$dir"/artifacts/*; do
    [[ -f "$artifact" ]] || continue
    echo "---- $name: reproducer $(basename "$artifact") ($(stat -c %s "$artifact") bytes)"
    echo "hex:    $(od -An -v -tx1 "$artifact" | tr -d ' \n')"
    echo "base64: $(base64 -w0 "$artifact")"
    echo "replay: echo '$(base64 -w0 "$artifact")' | base64 -d >input && $build/tests/fuzz/${name}_fuzzer input"
  done
  return 1
}

running=0
for name in "${harnesses[@]}"; do
  if ((running >= jobs)); then
    wait -n
    ((running--))
  fi
  run_one "$name" &
  ((running++))
done
wait

passed=0
failed=0
for name in "${harnesses[@]}"; do
  if report "$name"; then ((passed++)); else ((failed++)); fi
done
((keep)) && echo "fuzz: grown corpora kept in $work/<harness>/corpus"
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
