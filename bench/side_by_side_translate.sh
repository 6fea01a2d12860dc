#!/usr/bin/env bash
# Times this project's translation engine and another build of the same Translator interface on
# the same generated NLLB-600M-shaped int8 model: load time and 100-token greedy latency at 1, 2,
# 4 and 8 threads, with the ratios (ours / theirs).
#
#   bench/side_by_side_translate.sh REFERENCE [SPM_MODEL]
#
# REFERENCE is either an installed library (a folder with include/ctranslate2/translator.h and
# lib/): bench/translate_latency.cc is then compiled against it, so both sides run the same
# program; or a harness binary taking "MODEL_DIR SPM_MODEL SRC TGT BEAM MAX_LENGTH
# REPETITION_PENALTY NO_REPEAT_NGRAM THREADS @FILE" and printing "load_ms:" and
# "translate_ms[i]:" on stderr, which needs SPM_MODEL (any SentencePiece model: its pieces are
# unknown to the generated vocabulary, so only the source length matters for the timing).
# The project must be built first (BUILD, default "build", is its build folder). Everything is
# made in a temporary folder and removed at the end; nothing is fetched.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 1
fi
reference=$1
spm=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
threads=(1 2 4 8)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "generating the model..." >&2
"$build/bench/translate_bench" --write "$work/model"

# Runs a translate_latency program (ours, or the same source built against the reference) and
# files its "load_s SECONDS" and "latency THREADS SECONDS" lines into the named array.
read_latencies() {
  local -n into=$1
  shift
  while read -r key a b _; do
    case $key in
      load_s) into[load]=$a ;;
      latency) into[$a]=$b ;;
    esac
  done < <("$@" "$work/model" "${threads[@]}")
}

declare -A ours theirs
read_latencies ours "$build/bench/translate_latency"

if [[ -d $reference && -f $reference/include/ctranslate2/translator.h ]]; then
  libdir=$reference/lib
  [[ -d $libdir ]] || libdir=$reference/lib64
  g++ -std=c++17 -O2 -o "$work/reference_latency" "$here/translate_latency.cc" \
    -I"$reference/include" -L"$libdir" -lctranslate2 -Wl,-rpath,"$libdir" -pthread
  read_latencies theirs "$work/reference_latency"
elif [[ -x $reference && ! -d $reference ]]; then
  if [[ -z $spm ]]; then
    echo "a harness binary needs a SentencePiece model as second argument" >&2
    exit 1
  fi
  # About 20 pieces; the first line warms up, the fastest of the other three counts.
  text="And so my fellow citizens ask not what your country can do for you but what you can do"
  printf '%s\n%s\n%s\n%s\n' "$text" "$text" "$text" "$text" > "$work/lines.txt"
  for t in "${threads[@]}"; do
    "$reference" "$work/model" "$spm" eng_Latn fra_Latn 1 100 1.0 0 "$t" "@$work/lines.txt" \
      log=warning > /dev/null 2> "$work/stderr.txt"
    load_ms=$(sed -n 's/^load_ms: *\([0-9.]*\).*/\1/p' "$work/stderr.txt" | head -1)
    best_ms=$(sed -n 's/^translate_ms\[\([1-9]\)\]: *\([0-9.]*\).*/\2/p' "$work/stderr.txt" | sort -g | head -1)
    [[ -n ${theirs[load]:-} ]] || theirs[load]=$(awk -v ms="$load_ms" 'BEGIN { printf "%.3f", ms / 1000 }')
    theirs[$t]=$(awk -v ms="$best_ms" 'BEGIN { printf "%.3f", ms / 1000 }')
  done
else
  echo "$reference is neither an installed library nor an executable harness" >&2
  exit 1
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '%-22s %10s %10s %14s\n' "" "ours s" "theirs s" "ours / theirs"
printf '%-22s %10s %10s %14s\n' "load (first)" "${ours[load]}" "${theirs[load]}" \
  "$(ratio "${ours[load]}" "${theirs[load]}")"
for t in "${threads[@]}"; do
  printf '%-22s %10s %10s %14s\n' "100 tokens, $t thread(s)" "${ours[$t]}" "${theirs[$t]}" \
    "$(ratio "${ours[$t]}" "${theirs[$t]}")"
done
