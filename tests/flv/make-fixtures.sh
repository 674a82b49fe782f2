#!/usr/bin/env bash
# Makes the FLV test fixtures with the ffmpeg tool (and our own writer for
# H.265, which ffmpeg cannot put into FLV). Each is 2 s at 25 fps: 50 frames.
#   make-fixtures.sh OUTPUT_DIR FLVWRITER
set -euo pipefail
out=$1
writer=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video() { echo -f lavfi -i "testsrc=size=$1:rate=25"; }
x264=(-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p)

# H.264 with stereo AAC, B-frames allowed.
ff $(video 320x240) -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 2 \
   -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k \
   -f flv "$tmp/h264_aac.flv"
# H.264 alone.
ff $(video 320x240) -t 2 "${x264[@]}" -f flv "$tmp/h264_only.flv"
# Odd size, mono AAC at 8000 Hz.
ff $(video 322x242) -f lavfi -i "sine=frequency=300:sample_rate=8000" -t 2 \
   "${x264[@]}" -c:a aac -ac 1 -f flv "$tmp/h264_aac_322x242.flv"
# H.264 with MP3 audio.
ff $(video 176x144) -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 2 \
   "${x264[@]}" -c:a libmp3lame -ac 2 -b:a 64k -f flv "$tmp/h264_mp3.flv"
# H.265 through our writer, a usual and an odd size.
for size in 320x240 322x242; do
  ff $(video $size) -t 2 -c:v libx265 -preset ultrafast \
     -x265-params "log-level=error:bframes=0:repeat-headers=1:keyint=25" -pix_fmt yuv420p \
     -f hevc "$tmp/h265_$size.hevc"
  "$writer" "${size%x*}" "${size#*x}" 25 "$tmp/h265_$size.hevc" "$tmp/h265_$size.flv"
done
mv "$tmp/h264_aac.flv" "$tmp/h264_only.flv" "$tmp/h264_aac_322x242.flv" "$tmp/h264_mp3.flv" \
   "$tmp/h265_320x240.flv" "$tmp/h265_322x242.flv" "$out/"
