#!/bin/sh
# Writes tiny streams of every kind that Tessoc writes, in AVC mode and scalable, into a folder, as seeds of the
# decoder fuzzer. Arguments: Tessoc, make_clip, the folder.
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
# Two layers: the base 32x32 (field structures need whole macroblock pairs), the layer above as its keys say.
# Each entry: main-file keys | layer 0 keys | layer 1 keys | layer 1 size, separated by ";".
"$make_clip" 32 32 5 l0.yuv || exit 1
"$make_clip" 64 64 5 l1-64.yuv || exit 1
"$make_clip" 48 48 5 l1-48.yuv || exit 1
cp l0.yuv l1-32.yuv
for keys in "GOPSize 4;SymbolMode 1;SymbolMode 1|InterLayerPred 2;64" \
  "GOPSize 2;SymbolMode 0;SymbolMode 0|InterLayerPred 1|FRExt 1;64" \
  "GOPSize 4;SymbolMode 1;SymbolMode 0|InterLayerPred 2;48" \
  "GOPSize 2;SymbolMode 0;SymbolMode 1|InterLayerPred 2|QP 24;32" \
  "GOPSize 4|CgsSnrRefinement 1|MGSControl 2|EncodeKeyPictures 1;SymbolMode 1;SymbolMode 1|InterLayerPred 2|QP 24;32" \
  "GOPSize 4|IntraPeriod 4;SymbolMode 1;SymbolMode 1|InterLayerPred 2|NumFGSLayers 2;32" \
  "GOPSize 4|IntraPeriod 4;SymbolMode 0;SymbolMode 0|InterLayerPred 1|NumFGSLayers 1.5|FRExt 1;32" \
  "GOPSize 2;SymbolMode 1|Paff 1;SymbolMode 1|InterLayerPred 2|MbAff 1;64" \
  "GOPSize 2;SymbolMode 0|MbAff 1;SymbolMode 0|InterLayerPred 2|Paff 2;64" \
  "GOPSize 2;SymbolMode 0|NumSlicGrpMns1 1|SlcGrpMapType 1;SymbolMode 1|InterLayerPred 2|UseRedundantSlc 1;64"; do
  n=$((n + 1))
  main=$(echo "$keys" | cut -d';' -f1)
  base=$(echo "$keys" | cut -d';' -f2)
  upper=$(echo "$keys" | cut -d';' -f3)
  size=$(echo "$keys" | cut -d';' -f4)
  {
    echo "InputFile l0.yuv"; echo "ReconFile r0.yuv"; echo "SourceWidth 32"; echo "SourceHeight 32"
    echo "FrameRateIn 30"; echo "FrameRateOut 30"; echo "QP 30"; echo "InterLayerPred 0"
    echo "$base" | tr '|' '\n'
  } >l0.cfg
  {
    echo "InputFile l1-$size.yuv"; echo "ReconFile r1.yuv"; echo "SourceWidth $size"; echo "SourceHeight $size"
    echo "FrameRateIn 30"; echo "FrameRateOut 30"; echo "QP 28"; echo "BaseLayerId 0"
    echo "$upper" | tr '|' '\n'
  } >l1.cfg
  {
    echo "AVCMode 0"; echo "OutputFile out.264"; echo "FrameRate 30"; echo "FramesToBeEncoded 5"
    echo "IntraPeriod -1"; echo "BaseLayerMode 2"; echo "SearchMode 4"; echo "SearchRange 8"
    echo "NumLayers 2"; echo "LayerCfg l0.cfg"; echo "LayerCfg l1.cfg"
    echo "$main" | tr '|' '\n'
  } >main.cfg
  if "$tessoc" -pf main.cfg >tessoc.log 2>&1; then
    cp out.264 "$out/tessoc-$n-layers.264"
  else
    echo "make_seeds: Tessoc failed on $keys:" >&2
    tail -n 3 tessoc.log >&2
  fi
done
cd / && rm -rf "$scratch"
