#!/bin/sh
# Run by `make fuzz`: makes the seed streams, then runs the three tools one after another and says what each found.
# Arguments: the fuzz build folder, the seconds for the decoder (the readers get a quarter, the round-trip search a
# half), and the number of processes.
set -u
build=$(cd "$1" && pwd) || exit 1
seconds=$2
jobs=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
bin="$build/bin"
programs="$build/codec/bin"
work="$build/run"
mkdir -p "$work/seeds/decoder" "$work/corpus/decoder" "$work/corpus/encoder_config" "$work/artifacts/decoder" \
  "$work/artifacts/encoder_config" "$work/tmp"
export TMPDIR="$work/tmp"

sh "$source/tests/fuzz/make_seeds.sh" "$programs/Tessoc" "$bin/make_clip" "$work/seeds/decoder" || exit 1
cp "$source"/tests/data/vectors/*.264 "$work/seeds/decoder/"
[ -d "$source/tests/data/fuzz" ] && cp "$source"/tests/data/fuzz/*.264 "$work/seeds/decoder/" 2>/dev/null

# Leaks, huge allocations and slow inputs are faults too; -fork keeps going after one and keeps its input.
common="-fork=$jobs -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=20 -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 -print_final_stats=1"
status=0

echo "== decoder: $seconds s on $jobs processes"
"$bin/decoder_fuzzer" $common -max_len=65536 -max_total_time="$seconds" \
  -artifact_prefix="$work/artifacts/decoder/" "$work/corpus/decoder" "$work/seeds/decoder" \
  >"$work/decoder.log" 2>&1
tail -n 5 "$work/decoder.log"

echo "== configuration readers: $((seconds / 4)) s"
"$bin/encoder_config_fuzzer" $common -max_len=8192 -max_total_time=$((seconds / 4 + 1)) \
  -dict="$source/tests/fuzz/encoder_config.dict" -artifact_prefix="$work/artifacts/encoder_config/" \
  "$work/corpus/encoder_config" "$source/tests/fuzz/seeds/encoder_config" >"$work/encoder_config.log" 2>&1
tail -n 5 "$work/encoder_config.log"

echo "== round-trip search: $((seconds / 2)) s"
seed=$(date +%s)
pids=""
for k in $(seq 1 "$jobs"); do
  "$bin/config_search" --seed $((seed + k)) --count 1000000 --seconds $((seconds / 2)) --programs "$programs" \
    --scratch "$work/tmp" >"$work/config_search.$k.log" 2>&1 &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || status=1
done
cat "$work"/config_search.*.log | grep -A40 '^FAILED' | head -n 80
grep -h '^config_search:' "$work"/config_search.*.log

for kind in decoder encoder_config; do
  found=$(ls "$work/artifacts/$kind" | wc -l)
  echo "$kind: $found fault inputs in $work/artifacts/$kind"
  [ "$found" -eq 0 ] || status=1
done
exit $status
