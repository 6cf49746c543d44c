#!/usr/bin/env bash
# run_fuzzer.sh <fuzzer> <corpus dir> <seconds>
# Replays every input of the corpus (regressions included), then fuzzes for <seconds> on a
# scratch copy so that new inputs do not land in the repository. A crash fails the test and
# leaves its input in the scratch directory, whose path is printed.
set -euo pipefail
fuzzer=$(realpath "$1") corpus=$(realpath "$2") seconds=$3
scratch=$(mktemp -d)
trap 'status=$?; [ $status -eq 0 ] && rm -rf "$scratch" || echo "kept: $scratch"; exit $status' EXIT
"$fuzzer" -runs=0 "$corpus" 2>"$scratch/replay.log" || { tail -40 "$scratch/replay.log"; exit 1; }
mkdir "$scratch/corpus"
cp -r "$corpus"/. "$scratch/corpus/"
cd "$scratch"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$scratch/corpus" 2>"$scratch/fuzz.log" || { tail -60 "$scratch/fuzz.log"; exit 1; }
grep -E 'stat::number_of_executed_units|Done' "$scratch/fuzz.log" | tail -2
