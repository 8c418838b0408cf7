#!/bin/sh
# Draws the client's artwork with ImageMagick and writes it beside this script:
# banner.png (531x127 RGB) and banner@2x.png (1062x254, the same drawn at twice
# the size for screens at a scale of 2), icon.png (32x32, 16-colour palette),
# icon-64.png and icon-128.png. The scalable icon, zarvo-lumo-client.svg, is kept
# by hand and shows the same motif.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No timestamps or comments in the files, so a rerun gives the same bytes.
clean="-strip -define png:exclude-chunks=date,time"

# The motif, drawn at 512 px and scaled down: a controller body, a lamp shining
# above it and a row of point lights.
convert -size 512x512 gradient:'#2a6496-#12324f' \
    \( -size 512x512 xc:black -fill white -draw 'roundrectangle 24,24 487,487 88,88' \) \
    -alpha off -compose CopyOpacity -composite \
    \( -size 176x176 radial-gradient:'#fffbe0-#ffbf2e' \
       \( -size 176x176 xc:black -fill white -draw 'circle 88,88 88,1' \) \
       -alpha off -compose CopyOpacity -composite \) \
    -geometry +168+128 -compose Over -composite \
    -fill none -stroke '#ffd45c' -strokewidth 28 \
    -draw 'stroke-linecap round line 256,48 256,80' \
    -draw 'stroke-linecap round line 137,97 160,120' \
    -draw 'stroke-linecap round line 375,97 352,120' \
    -draw 'stroke-linecap round line 88,216 120,216' \
    -draw 'stroke-linecap round line 392,216 424,216' \
    -stroke none -fill '#0a1c2e' -draw 'roundrectangle 104,360 407,431 36,36' \
    -fill '#5fd38d' -draw 'circle 172,396 172,376' -draw 'circle 256,396 256,376' \
    -fill '#e8604c' -draw 'circle 340,396 340,376' \
    "$work/motif.png"

convert "$work/motif.png" -filter Lanczos -resize 128x128 $clean PNG32:"$here/icon-128.png"
convert "$work/motif.png" -filter Lanczos -resize 64x64 $clean PNG32:"$here/icon-64.png"
# At 32 px a free quantiser merges the point lights into the bar, so the sixteen
# colours are chosen here: body shades, lamp shades, the bar and the lights.
convert -size 1x1 xc:'#2a6496' xc:'#245a86' xc:'#1e4e73' xc:'#184160' xc:'#12324f' \
    xc:'#fffbe0' xc:'#ffe7a0' xc:'#ffd45c' xc:'#ffbf2e' xc:'#8c8a5a' \
    xc:'#0a1c2e' xc:'#5fd38d' xc:'#e8604c' xc:'#3a6f6a' xc:'#6b4a48' \
    +append "$work/palette.png"
# Fifteen colours and the transparent one; the remap works on colour alone, so the
# rounded corners are cut out again afterwards.
convert "$work/motif.png" -filter Lanczos -resize 32x32 "$work/icon32.png"
convert "$work/icon32.png" -alpha off +dither -remap "$work/palette.png" \
    \( "$work/icon32.png" -alpha extract -threshold 50% \) \
    -compose CopyOpacity -composite -type PaletteAlpha $clean PNG8:"$here/icon.png"

# The banner: a dark-to-teal gradient, the motif on the left and the name beside it,
# drawn at SCALE times 531x127 into OUT; every coordinate scales alike.
# Text needs DejaVu Sans; without it the banner carries the motif alone.
text=""
if fc-list 2>/dev/null | grep -q 'DejaVuSans-Bold.ttf'; then
    text="yes"
fi
banner() {
    s=$1
    out=$2
    convert -size $((127 * s))x$((531 * s)) gradient:'#0d2238-#2a7090' -rotate -90 \
        \( "$work/motif.png" -filter Lanczos -resize $((100 * s))x$((100 * s)) \) \
        -geometry +$((16 * s))+$((14 * s)) -compose Over -composite \
        -fill '#ffbf2e' -draw "rectangle $((136 * s)),$((84 * s)) $((301 * s - 1)),$((87 * s - 1))" \
        "$work/banner.png"
    if [ -n "$text" ]; then
        convert "$work/banner.png" \
            -font DejaVu-Sans-Bold -pointsize $((46 * s)) -fill white \
            -annotate +$((134 * s))+$((72 * s)) 'Zarvo Lumo' \
            -font DejaVu-Sans -pointsize $((18 * s)) -fill '#cfe3f1' \
            -annotate +$((136 * s))+$((110 * s)) 'Building automation client' \
            "$work/banner.png"
    fi
    convert "$work/banner.png" -alpha off -type TrueColor -define png:color-type=2 $clean \
        PNG24:"$out"
}
banner 1 "$here/banner.png"
banner 2 "$here/banner@2x.png"
