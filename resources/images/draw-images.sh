#!/usr/bin/env bash
# Draws the program's images with ImageMagick. The PNGs are committed; run this
# only to change them.
set -euo pipefail
cd "$(dirname "$0")"

# Splash and About background: dark blue gradient with six "LED strings".
convert -size 400x320 gradient:'#0b1d3a'-'#1d5f8a' \
  -fill none -stroke '#2f7fb5' -strokewidth 1 \
  -draw "line 20,250 380,250" -draw "line 20,262 380,262" \
  \( -size 400x320 xc:none -fill '#ffd86b' \
     -draw "circle 70,256 74,256" -draw "circle 122,256 126,256" \
     -draw "circle 174,256 178,256" -draw "circle 226,256 230,256" \
     -draw "circle 278,256 282,256" -draw "circle 330,256 334,256" \
     -blur 0x4 \) -compose screen -composite \
  -fill '#ffffff' -stroke none \
  -draw "circle 70,256 72,256" -draw "circle 122,256 124,256" \
  -draw "circle 174,256 176,256" -draw "circle 226,256 228,256" \
  -draw "circle 278,256 280,256" -draw "circle 330,256 332,256" \
  -fill '#ffffff22' -draw "rectangle 0,0 400,6" \
  PNG24:splash-background.png

# Status lamps, 20 x 20: a shaded disc with a highlight.
lamp() {  # name dark light
  convert -size 20x20 xc:none \
    \( -size 16x16 radial-gradient:"$3"-"$2" \) -geometry +2+2 -compose over -composite \
    \( -size 20x20 xc:none -fill white -draw "circle 10,10 10,2" \) -compose dst-in -composite \
    -fill none -stroke '#404040' -strokewidth 1 -draw "circle 10,10 10,2" \
    -fill '#ffffffaa' -stroke none -draw "ellipse 8,7 3,2 0,360" \
    PNG32:"$1"
}
lamp GreyStatus-20px.png '#6e6e6e' '#d8d8d8'
lamp RedStatus-20px.png '#8c0000' '#ff6a5a'
lamp GreenStatus-20px.png '#006e1a' '#6cff7e'

# Size grip, 16 x 16: three diagonal rows of dots.
convert -size 16x16 xc:none -fill '#808080' \
  -draw "rectangle 12,4 13,5" \
  -draw "rectangle 8,8 9,9" -draw "rectangle 12,8 13,9" \
  -draw "rectangle 4,12 5,13" -draw "rectangle 8,12 9,13" -draw "rectangle 12,12 13,13" \
  PNG32:sizegrip.png
