#!/usr/bin/env bash
# Draws the status labels that the analytics detectors copy onto the video
# (grey plates 42 pixels high with the state in white, yellow or red) into
# resources/images. Needs ImageMagick's convert and the DejaVu fonts; the
# pictures are committed, so this runs only when a label changes.
set -euo pipefail
out="$(dirname "$0")/../resources/images"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
white='rgb(255,255,255)'
yellow='rgb(255,242,0)'
red='rgb(237,28,36)'

label() { # file width colour text
    /usr/bin/convert -size "$2x42" 'xc:rgb(150,150,150)' -font "$font" -pointsize 16 -fill "$3" \
        -gravity center -annotate +0+0 "$4" -alpha off -type TrueColor -strip "PNG24:$out/$1"
}

label fire-normal.png 129 "$white" 'ОГОНЬ : НЕТ'
label fire-warning.png 222 "$yellow" 'ОГОНЬ : ПОДОЗРЕНИЕ'
label fire-fire.png 244 "$red" 'ОГОНЬ : ЗАФИКСИРОВАН'
label smoke-normal.png 121 "$white" 'ДЫМ : НЕТ'
label smoke-warning.png 206 "$yellow" 'ДЫМ : ПОДОЗРЕНИЕ'
label smoke-smoke.png 234 "$red" 'ДЫМ : ЗАФИКСИРОВАН'
label sabotage-normal.png 156 "$white" 'САБОТАЖ: НЕТ'
label sabotage-warning.png 242 "$yellow" 'САБОТАЖ: ПОДОЗРЕНИЕ'
label sabotage-sabotage.png 273 "$red" 'САБОТАЖ: ЗАФИКСИРОВАН'
label loudsound-normal.png 213 "$white" 'ЗВУК: НОРМАЛЬНЫЙ'
label loudsound-loudsound.png 168 "$red" 'ЗВУК: ГРОМКИЙ'
