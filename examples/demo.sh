#!/bin/sh
# Run by `make demo`: makes a short moving clip, encodes it with examples/avc.cfg, decodes the stream with Tessid
# (and with ffmpeg when it is installed) and says whether each decode equals the encoder's reconstruction.
# Argument: the build folder (default build).
build=$(cd "${1:-build}" && pwd) || exit 1
source=$(cd "$(dirname "$0")/.." && pwd)
folder="$build/demo"
mkdir -p "$folder" && cd "$folder" || exit 1
rm -f demo.264 rec.yuv tessid.yuv ffmpeg.yuv

"$build/bin/make_clip" 176 144 30 clip.yuv || exit 1
cp "$source/examples/avc.cfg" avc.cfg
echo "Encoding 30 frames of 176x144 with examples/avc.cfg ..."
if ! "$build/bin/Tessoc" -pf avc.cfg >tessoc.log 2>&1; then
  tail -n 20 tessoc.log
  echo "Tessoc failed; its output is in $folder/tessoc.log"
  exit 1
fi
grep 'average bit rate' tessoc.log | sed 's/^ */  /'
if ! "$build/bin/Tessid" demo.264 tessid.yuv >tessid.log 2>&1; then
  tail -n 20 tessid.log
  echo "Tessid failed; its output is in $folder/tessid.log"
  exit 1
fi

result=0
if cmp -s tessid.yuv rec.yuv; then
  echo "Tessid's decode equals the encoder's reconstruction."
else
  echo "Tessid's decode DIFFERS from the encoder's reconstruction:"
  cmp tessid.yuv rec.yuv | head -n 1
  result=1
fi
if command -v ffmpeg >/dev/null 2>&1; then
  if ffmpeg -v error -y -threads 1 -strict strict -f h264 -i demo.264 -fps_mode passthrough -pix_fmt yuv420p \
      -f rawvideo ffmpeg.yuv && cmp -s ffmpeg.yuv rec.yuv; then
    echo "ffmpeg's decode equals the encoder's reconstruction."
  else
    echo "ffmpeg's decode DIFFERS from the encoder's reconstruction."
    result=1
  fi
fi
echo "Files in $folder:"
echo "  clip.yuv    the input (176x144, YUV 4:2:0)     avc.cfg     the configuration"
echo "  demo.264    the H.264 stream                  rec.yuv     the encoder's reconstruction"
echo "  tessid.yuv  Tessid's decode                   tessoc.log  the encoder's picture lines"
[ -f ffmpeg.yuv ] && echo "  ffmpeg.yuv  ffmpeg's decode"
echo "Play the stream with: ffplay $folder/demo.264"

# Two spatial layers: a 176x144 base that is plain H.264 and a 352x288 layer predicted from it.
"$build/bin/make_clip" 176 144 9 clip176.yuv || exit 1
"$build/bin/make_clip" 352 288 9 clip352.yuv || exit 1
cp "$source/examples/spatial.cfg" "$source/examples/spatial-layer0.cfg" "$source/examples/spatial-layer1.cfg" .
echo
echo "Encoding 9 frames of two spatial layers (176x144 and 352x288) with examples/spatial.cfg ..."
if ! "$build/bin/Tessoc" -pf spatial.cfg >spatial-tessoc.log 2>&1; then
  tail -n 20 spatial-tessoc.log
  echo "Tessoc failed; its output is in $folder/spatial-tessoc.log"
  exit 1
fi
if ! "$build/bin/Tessid" spatial.264 spatial-tessid.yuv >spatial-tessid.log 2>&1; then
  tail -n 20 spatial-tessid.log
  echo "Tessid failed; its output is in $folder/spatial-tessid.log"
  exit 1
fi
if cmp -s spatial-tessid.yuv rec352.yuv; then
  echo "Tessid's decode of both layers equals the upper layer's reconstruction."
else
  echo "Tessid's decode DIFFERS from the upper layer's reconstruction:"
  cmp spatial-tessid.yuv rec352.yuv | head -n 1
  result=1
fi
echo "Files: spatial.264 (the stream), rec176.yuv and rec352.yuv (the layers' reconstructions),"
echo "  spatial-tessid.yuv (Tessid's decode at 352x288), all in $folder"
exit $result
