#!/bin/sh
# Run by `make demo`: for each example configuration it makes short moving clips of the sizes its layers read,
# encodes them with Tessoc, decodes the stream with Tessid and says whether the decode equals the top layer's
# reconstruction. For the one-layer example it also asks ffmpeg, when it is installed.
# Argument: the build folder (default build).
build=$(cd "${1:-build}" && pwd) || exit 1
source=$(cd "$(dirname "$0")/.." && pwd)
folder="$build/demo"
mkdir -p "$folder" && cd "$folder" || exit 1

# The value of a key in a configuration file (first word after the key; remarks and carriage returns dropped).
value() {
  sed -e 's/#.*//' -e 's/\r//' "$1" | awk -v key="$2" '$1 == key { print $2; exit }'
}

result=0

# example <main file> <what it shows>
example() {
  main=$1
  name=${main%.cfg}
  cp "$source/examples/$main" .
  frames=$(value "$main" FramesToBeEncoded)
  output=$(value "$main" OutputFile)
  if [ "$(value "$main" AVCMode)" = 1 ]; then
    layers=$main
  else
    layers=$(sed -e 's/#.*//' "$main" | awk '$1 == "LayerCfg" { print $2 }')
  fi
  top=
  for layer in $layers; do
    [ "$layer" = "$main" ] || cp "$source/examples/$layer" .
    input=$(value "$layer" InputFile)
    width=$(value "$layer" SourceWidth)
    height=$(value "$layer" SourceHeight)
    "$build/bin/make_clip" "$width" "$height" "$frames" "$input" || exit 1
    top=$(value "$layer" ReconFile)
    size="${width}x$height"
  done
  rm -f "$output" "$name-tessid.yuv"
  echo
  echo "$main: $2"
  if ! "$build/bin/Tessoc" -pf "$main" >"$name-tessoc.log" 2>&1; then
    tail -n 20 "$name-tessoc.log"
    echo "Tessoc failed; its output is in $folder/$name-tessoc.log"
    result=1
    return
  fi
  # AVC mode sums up in one line; a scalable stream in a table: size @ frame rate, rate in kbit/s and PSNR.
  grep 'average bit rate' "$name-tessoc.log" | sed 's/^ */  /'
  sed -n '/^SUMMARY/,$p' "$name-tessoc.log" | grep -e '-PSNR' -e ' @ ' | sed 's/^ */  /'
  if ! "$build/bin/Tessid" "$output" "$name-tessid.yuv" >"$name-tessid.log" 2>&1; then
    tail -n 20 "$name-tessid.log"
    echo "Tessid failed; its output is in $folder/$name-tessid.log"
    result=1
    return
  fi
  if cmp -s "$name-tessid.yuv" "$top"; then
    echo "  Tessid's decode ($size) equals the top layer's reconstruction $top."
  else
    echo "  Tessid's decode DIFFERS from the top layer's reconstruction $top:"
    cmp "$name-tessid.yuv" "$top" | head -n 1
    result=1
  fi
  if [ "$layers" = "$main" ] && command -v ffmpeg >/dev/null 2>&1; then
    if ffmpeg -v error -y -threads 1 -strict strict -f h264 -i "$output" -fps_mode passthrough -pix_fmt yuv420p \
        -f rawvideo "$name-ffmpeg.yuv" && cmp -s "$name-ffmpeg.yuv" "$top"; then
      echo "  ffmpeg's decode equals it too."
    else
      echo "  ffmpeg's decode DIFFERS from the reconstruction."
      result=1
    fi
  fi
}

example avc.cfg "one plain H.264 layer, 176x144, hierarchical B pictures"
example temporal.cfg "temporal scalability: a 15 frames/s base layer and a 30 frames/s layer above it"
example spatial.cfg "dyadic spatial scalability: 176x144 and 352x288"
example ess.cfg "extended spatial scalability: a base of 160x128 under a layer 1.5 times as large"
example quality.cfg "coarse-grain quality scalability: two 176x144 layers at QP 36 and 30"
example mgs.cfg "medium-grain quality scalability: three quality levels of one 176x144 layer, QP 36, 32 and 28"
example fgs.cfg "progressive refinement: a 176x144 H.264 base at QP 32 with two refinement layers, intra and P keys"

echo
echo "Everything is in $folder: the clips, the streams (*.264), the reconstructions and the logs."
echo "Play the one-layer stream with: ffplay $folder/demo.264"
exit $result
