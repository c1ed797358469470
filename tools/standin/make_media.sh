#!/usr/bin/env bash
# Makes the stand-in service's sample media in tools/standin/media/: a short H.264/AAC MP4 with its
# index at the front (so that a player can start before the whole file has arrived) and a few
# small pictures. The files are committed; run this only to change them.
# Needs ffmpeg (with libx264) and ImageMagick with the DejaVu fonts.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/media
mkdir -p "$out"
cd "$out"

# 4 seconds of a moving test pattern with a running clock, and a beeping tone. Single-threaded,
# bit-exact and without metadata so that a re-run gives the same bytes.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=44100:duration=4 \
  -c:v libx264 -preset medium -crf 32 -profile:v main -pix_fmt yuv420p -threads 1 \
  -c:a aac -b:a 64k -ac 1 \
  -movflags +faststart -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 \
  sample.mp4

font=DejaVu-Sans-Bold
still=(-strip -define png:exclude-chunks=date,time)

# The cover: the video's size, a play button and the name.
convert -size 640x360 gradient:'#ff9a8b-#6a5acd' \
  -fill 'rgba(255,255,255,0.85)' -draw 'circle 320,165 320,90' \
  -fill '#6a5acd' -draw 'polygon 296,127 296,203 361,165' \
  -font "$font" -pointsize 36 -fill white -gravity south -annotate +0+24 'Fennex' \
  -quality 85 "${still[@]}" cover.jpg

convert -size 480x320 -define gradient:angle=135 gradient:'#43cea2-#185a9d' \
  -fill 'rgba(255,255,255,0.35)' -draw 'roundrectangle 150,70 330,250 28,28' \
  -font "$font" -pointsize 120 -fill white -gravity center -annotate +0+0 '1' \
  -quality 85 "${still[@]}" photo1.jpg

convert -size 480x320 radial-gradient:'#ffe259-#ffa751' \
  -fill 'rgba(255,255,255,0.4)' \
  -draw 'polygon 240,40 270,125 360,125 288,178 315,265 240,212 165,265 192,178 120,125 210,125' \
  -font "$font" -pointsize 100 -fill '#8a3b12' -gravity center -annotate +0+10 '2' \
  "${still[@]}" -define png:compression-level=9 png24:photo2.png

convert -size 480x320 -define gradient:angle=45 gradient:'#ee9ca7-#ffdde1' \
  -fill 'rgba(120,60,140,0.35)' -draw 'circle 240,160 240,60' \
  -font "$font" -pointsize 120 -fill '#5b2a6e' -gravity center -annotate +0+0 '3' \
  -quality 85 "${still[@]}" photo3.jpg

ls -l "$out"
