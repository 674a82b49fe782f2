#!/usr/bin/env bash
# Makes the FLV test fixtures with the ffmpeg tool, with GStreamer's flvmux (a
# second muxer, whose streams look different: no audio rate keys in
# onMetaData, B-frames sharing timestamp 0) and with our own writer for H.265,
# which ffmpeg cannot put into FLV. Most are 2 s at 25 fps: 50 frames.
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
# gst-launch can hang on a failed pipeline: bounded.
gst() { timeout 60 gst-launch-1.0 -q "$@"; }
# GStreamer video: SIZE FRAMES [PATTERN], H.264 with B-frames, a key frame every 25.
gstvideo() {
  local w=${1%x*} h=${1#*x}
  echo videotestsrc num-buffers=$2 pattern=${3:-smpte} ! video/x-raw,format=I420,width=$w,height=$h,framerate=25/1 \
       ! x264enc speed-preset=ultrafast key-int-max=25 bframes=2 ! video/x-h264,stream-format=avc
}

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
# H.265 through our writer, a usual and an odd size; the parameter sets in the
# configuration record and in-band, and (320x240) in the record only.
for size in 320x240 322x242; do
  ff $(video $size) -t 2 -c:v libx265 -preset ultrafast \
     -x265-params "log-level=error:bframes=0:repeat-headers=1:keyint=25" -pix_fmt yuv420p \
     -f hevc "$tmp/h265_$size.hevc"
  "$writer" "${size%x*}" "${size#*x}" 25 "$tmp/h265_$size.hevc" "$tmp/h265_$size.flv"
done
"$writer" --record-only 320 240 25 "$tmp/h265_320x240.hevc" "$tmp/h265_record_only.flv"

# GStreamer: H.264 with B-frames and stereo AAC at 48 kHz (a 440 Hz tone).
gst flvmux name=m streamable=true ! filesink location="$tmp/gst_h264_aac.flv" \
  $(gstvideo 320x240 50) ! m. \
  audiotestsrc num-buffers=47 samplesperbuffer=2048 freq=440 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! m.
# GStreamer: the same video with mono MP3 at 22050 Hz (a 660 Hz tone).
gst flvmux name=m streamable=true ! filesink location="$tmp/gst_h264_mp3.flv" \
  $(gstvideo 320x240 50) ! m. \
  audiotestsrc num-buffers=22 samplesperbuffer=2048 freq=660 ! audio/x-raw,rate=22050,channels=1 \
  ! lamemp3enc ! mpegaudioparse ! m.
# GStreamer: 854x480 colour bars for 1 s, then 1280x720 (a ball on black) for
# 1 s with a new sequence header.
gst flvmux streamable=true name=m ! filesink location="$tmp/gst_480.flv" $(gstvideo 854x480 25) ! m.
gst flvmux streamable=true name=m ! filesink location="$tmp/gst_720.flv" $(gstvideo 1280x720 25 ball) ! m.
"$writer" join "$tmp/gst_480.flv" "$tmp/gst_720.flv" "$tmp/gst_size_change.flv"
# The GStreamer AAC stream as a viewer joining 400 ms in sees it: onMetaData
# names the audio codec only, video starts between key frames.
"$writer" joined-late 400 "$tmp/gst_h264_aac.flv" "$tmp/gst_joined_late.flv"

mv "$tmp/h264_aac.flv" "$tmp/h264_only.flv" "$tmp/h264_aac_322x242.flv" "$tmp/h264_mp3.flv" \
   "$tmp/h265_320x240.flv" "$tmp/h265_322x242.flv" "$tmp/h265_record_only.flv" \
   "$tmp/gst_h264_aac.flv" "$tmp/gst_h264_mp3.flv" "$tmp/gst_size_change.flv" "$tmp/gst_joined_late.flv" "$out/"
