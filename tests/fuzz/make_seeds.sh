#!/bin/sh
# Writes tiny streams of every kind that Tessoc writes in AVC mode into a folder, as seeds of the decoder fuzzer.
# Arguments: Tessoc, make_clip, the folder.
set -u
tessoc=$1
make_clip=$2
out=$(cd "$3" && pwd) || exit 1
[ -n "$(ls "$out"/tessoc-*.264 2>/dev/null)" ] && exit 0
scratch=$(mktemp -d) || exit 1
cd "$scratch" || exit 1
n=0
for size in "16 16" "32 16" "48 32" "64 64"; do
  set -- $size
  "$make_clip" "$1" "$2" 5 clip.yuv || exit 1
  for keys in "SymbolMode 0|FRExt 0" "SymbolMode 1|FRExt 0" "SymbolMode 0|FRExt 1" "SymbolMode 1|FRExt 2" \
    "SymbolMode 1|SequenceFormatString A0*n{P3B1L1b0L2b2L2}|DPBSize 5|NumRefFrames 4|Log2MaxPocLsb 6" \
    "SymbolMode 0|SequenceFormatString A0*n{P1b0}|DPBSize 3|NumRefFrames 2|WeightedBiprediction 2" \
    "SymbolMode 1|WeightedPrediction 1|BasisQP 10" "SymbolMode 0|BasisQP 51|LoopFilterDisable 2" \
    "SymbolMode 1|SequenceFormatString A0*n{I0}|FRExt 2|BasisQP 0"; do
    n=$((n + 1))
    {
      echo "AVCMode 1"
      echo "OutputFile out.264"
      echo "InputFile clip.yuv"
      echo "ReconFile rec.yuv"
      echo "SourceWidth $1"
      echo "SourceHeight $2"
      echo "FrameRate 30"
      echo "FramesToBeEncoded 5"
      echo "SearchMode 4"
      echo "SearchRange 8"
      echo "$keys" | tr '|' '\n'
    } >main.cfg
    if "$tessoc" -pf main.cfg >tessoc.log 2>&1; then
      cp out.264 "$out/tessoc-$n-$1x$2.264"
    else
      echo "make_seeds: Tessoc failed on $1x$2 with $keys:" >&2
      tail -n 3 tessoc.log >&2
    fi
  done
done
cd / && rm -rf "$scratch"
