#!/usr/bin/env bash
# Makes the stand-in service's sample media in tools/standin/media/: a short H.264/AAC MP4 with its
# index at the front (so that a player can start before the whole file has arrived), a few small
# pictures, and a gallery of twelve in several formats. The files are committed; run this only to
# change them.
# Needs ffmpeg (with libx264) and ImageMagick (with WebP) and the DejaVu fonts.
set -euo pipefail
# ImageMagick's own program, whatever else is called convert on the PATH.
convert=/usr/bin/convert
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
"$convert" -size 640x360 gradient:'#ff9a8b-#6a5acd' \
  -fill 'rgba(255,255,255,0.85)' -draw 'circle 320,165 320,90' \
  -fill '#6a5acd' -draw 'polygon 296,127 296,203 361,165' \
  -font "$font" -pointsize 36 -fill white -gravity south -annotate +0+24 'Fennex' \
  -quality 85 "${still[@]}" cover.jpg

"$convert" -size 480x320 -define gradient:angle=135 gradient:'#43cea2-#185a9d' \
  -fill 'rgba(255,255,255,0.35)' -draw 'roundrectangle 150,70 330,250 28,28' \
  -font "$font" -pointsize 120 -fill white -gravity center -annotate +0+0 '1' \
  -quality 85 "${still[@]}" photo1.jpg

"$convert" -size 480x320 radial-gradient:'#ffe259-#ffa751' \
  -fill 'rgba(255,255,255,0.4)' \
  -draw 'polygon 240,40 270,125 360,125 288,178 315,265 240,212 165,265 192,178 120,125 210,125' \
  -font "$font" -pointsize 100 -fill '#8a3b12' -gravity center -annotate +0+10 '2' \
  "${still[@]}" -define png:compression-level=9 png24:photo2.png

"$convert" -size 480x320 -define gradient:angle=45 gradient:'#ee9ca7-#ffdde1' \
  -fill 'rgba(120,60,140,0.35)' -draw 'circle 240,160 240,60' \
  -font "$font" -pointsize 120 -fill '#5b2a6e' -gravity center -annotate +0+0 '3' \
  -quality 85 "${still[@]}" photo3.jpg

# The gallery: twelve pictures of distinct colours, each with its number, in the formats and shapes
# a work's pictures come in (portrait, landscape, square, panorama), to see thumbnails made from
# each. gallery-05.png is transparent around its disc; gallery-09.jpg is no picture at all but the
# HTML page a host sends for an expired address, under a picture's name.
gallery() { # number, size, two colours, output file (its extension or a prefix names the format), options
  local number=$1 size=$2 from=$3 to=$4 file=$5
  shift 5
  "$convert" -size "$size" gradient:"$from-$to" \
    -font "$font" -pointsize 180 -fill white -stroke 'rgba(0,0,0,0.35)' -strokewidth 3 \
    -gravity center -annotate +0+0 "$number" "${still[@]}" "$@" "$file"
}
gallery 1 480x640 '#e53935' '#ffcdd2' gallery-01.jpg -quality 80
gallery 2 640x480 '#fb8c00' '#ffe0b2' png8:gallery-02.png -define png:compression-level=9
gallery 3 512x512 '#fdd835' '#827717' gallery-03.webp -quality 80
gallery 4 640x360 '#43a047' '#c8e6c9' gallery-04.jpg -quality 80
"$convert" -size 480x480 xc:none -fill '#00897b' -draw 'circle 240,240 240,30' \
  -font "$font" -pointsize 180 -fill white -gravity center -annotate +0+0 '5' \
  "${still[@]}" -define png:compression-level=9 png32:gallery-05.png
gallery 6 400x400 '#1e88e5' '#bbdefb' gallery-06.gif -colors 32
gallery 7 360x640 '#3949ab' '#c5cae9' gallery-07.jpg -quality 80
gallery 8 640x426 '#8e24aa' '#e1bee7' gallery-08.webp -quality 75
printf '%s\n' '<!DOCTYPE html>' \
  '<html><head><meta charset="utf-8"><title>403 Forbidden</title></head>' \
  '<body><h1>403 Forbidden</h1><p>链接已过期，请重新获取</p></body></html>' >gallery-09.jpg
gallery 10 500x500 '#6d4c41' '#d7ccc8' gallery-10.jpg -quality 80
gallery 11 900x300 '#546e7a' '#cfd8dc' png24:gallery-11.png -depth 8 -define png:compression-level=9
gallery 12 480x640 '#d81b60' '#f8bbd0' gallery-12.jpg -quality 80

ls -l "$out"
