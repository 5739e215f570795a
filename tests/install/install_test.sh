#!/usr/bin/env bash
# What a desktop and a package manager see of Zerimo, checked without touching the machine: the Debian
# package is made from the build tree into a temporary folder, checked with lintian, and unpacked
# into a private root whose files are validated and whose programs are run from there.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fails=0
passes=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { passes=$((passes + 1)); }
check() { # description, command... (passes when the command exits 0)
  local what=$1
  shift
  if "$@" >"$tmp/out" 2>"$tmp/err"; then pass; else fail "$what"; sed 's/^/  | /' "$tmp/out" "$tmp/err" | head -40; fi
}

for tool in cpack dpkg-deb lintian appstreamcli desktop-file-validate man update-mime-database gio; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/bootstrap.sh installs it)"; exit 1; }
done

# ---- the package ----
if ! (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1); then
  echo "FAIL: cpack"; tail -30 "$tmp/cpack.log"; exit 1
fi
deb=$(ls "$tmp"/pkg/zerimo_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: cpack made no zerimo_*.deb"; ls -R "$tmp/pkg" | head; exit 1; }
root=$tmp/root
dpkg-deb -x "$deb" "$root"

# Dependencies come from the libraries the programs link, not from a hand-written list.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libjpeg62-turbo libheif1 libseccomp2; do
  grep -q "$lib" <<<"$depends" && pass || fail "Depends lacks $lib: $depends"
done
for f in usr/bin/zerimo usr/bin/zerimo-cli usr/bin/zerimo-decoder usr/share/man/man1/zerimo-decoder.1.gz \
  usr/bin/zerimo-scanner usr/share/man/man1/zerimo-scanner.1.gz \
  usr/share/zerimo/lang/german.lng usr/share/doc/zerimo/help.html \
  usr/share/applications/zerimo.desktop usr/share/icons/hicolor/scalable/apps/zerimo.svg \
  usr/share/icons/hicolor/48x48/apps/zerimo.png usr/share/metainfo/org.zerimo.Zerimo.metainfo.xml \
  usr/share/thumbnailers/zerimo.thumbnailer usr/share/man/man1/zerimo.1.gz usr/share/man/man1/zerimo-cli.1.gz \
  usr/share/bash-completion/completions/zerimo-cli usr/share/mime/packages/zerimo.xml; do
  [ -e "$root/$f" ] && pass || fail "the package lacks /$f"
done

lintian --no-tag-display-limit "$deb" >"$tmp/lintian" 2>&1
if grep -q '^E: ' "$tmp/lintian"; then fail "lintian reports errors"; grep '^E: ' "$tmp/lintian"; else pass; fi

# ---- desktop files ----
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/zerimo.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$root/usr/share/metainfo/org.zerimo.Zerimo.metainfo.xml"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  # man prints groff's warnings on standard error; a page must render without any.
  if MANWIDTH=80 man --warnings -l "$page" >"$tmp/man.out" 2>"$tmp/man.err" && [ ! -s "$tmp/man.err" ] &&
    grep -q 'EXIT STATUS' "$tmp/man.out"; then pass; else fail "man -l $(basename "$page")"; cat "$tmp/man.err"; fi
done

# The MIME definition makes an animated PNG a type of its own when nothing but its content tells.
mkdir -p "$tmp/xdg/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/usr/share/mime/packages/zerimo.xml" "$tmp/xdg/mime/packages/"
update-mime-database "$tmp/xdg/mime" >/dev/null 2>&1
cp "$src/tests/data/apng/apngasm-3frames.png" "$tmp/anim"
cp "$src/tests/data/bmp/pal8.png" "$tmp/still"
type_of() { XDG_DATA_DIRS=$tmp/xdg gio info -a standard::content-type "$1" | sed -n 's/.*content-type: //p'; }
[ "$(type_of "$tmp/anim")" = image/apng ] && pass || fail "an animated PNG is $(type_of "$tmp/anim"), not image/apng"
[ "$(type_of "$tmp/still")" = image/png ] && pass || fail "a still PNG is $(type_of "$tmp/still"), not image/png"

# ---- the viewer's command line ----
zerimo=$root/usr/bin/zerimo
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
nodisplay "$zerimo" --help >"$tmp/out" 2>&1 && grep -q -- '--print-to' "$tmp/out" && pass || fail "zerimo --help without a display"
[ "$(nodisplay "$zerimo" --version 2>/dev/null)" = "Zerimo 1.84" ] && pass || fail "zerimo --version without a display"
nodisplay "$zerimo" --no-such-switch >/dev/null 2>&1
[ $? = 2 ] && pass || fail "an unknown switch is a usage error without a display"
# Registration touches only the private configuration given here.
home=$tmp/home
mkdir -p "$home/config"
printf '[Default Applications]\nimage/jpeg=other.desktop\ntext/plain=editor.desktop\n' >"$home/config/mimeapps.list"
reg() { HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CURRENT_DESKTOP= nodisplay "$zerimo" "$@"; }
reg --register && grep -q '^image/x-tga=zerimo.desktop' "$home/config/mimeapps.list" &&
  grep -q '^image/jpeg=zerimo.desktop' "$home/config/mimeapps.list" && pass || fail "zerimo --register"
reg --unregister && ! grep -q zerimo "$home/config/mimeapps.list" &&
  grep -q '^text/plain=editor.desktop' "$home/config/mimeapps.list" && pass || fail "zerimo --unregister"
# A printer name ending in .pdf is a file: the page is checked there.
QT_QPA_PLATFORM=offscreen "$zerimo" --print-to "$tmp/page.pdf" "$src/samples/kodim23.jpg" 2>"$tmp/err" &&
  head -c 5 "$tmp/page.pdf" | grep -q '%PDF-' && pass || { fail "zerimo --print-to FILE.pdf"; cat "$tmp/err"; }
QT_QPA_PLATFORM=offscreen "$zerimo" --print-to "$tmp/none.pdf" "$tmp/missing.jpg" >/dev/null 2>&1
[ $? = 1 ] && [ ! -e "$tmp/none.pdf" ] && pass || fail "printing a missing file fails without a page"

# ---- zerimo-cli and the thumbnailer, from the package ----
[ "$("$root/usr/bin/zerimo-cli" --version)" = "zerimo-cli 1.84" ] && pass || fail "zerimo-cli --version"
# Each type the entry offers, with a fixture of that type and the size it decodes to upright.
declare -A fixture=(
  [image/x-tga]="tga/rgb32_top_left_rle.tga 64 64" [image/vnd.adobe.photoshop]="psd/psd_rgb_8.psd 320 240"
  [image/vnd.zbrush.pcx]="pcx/netpbm-rgb24.pcx 61 37" [image/emf]="metafile/drawing.emf 1626 1626"
  [image/wmf]="metafile/drawing.wmf 110 110" [image/vnd.microsoft.icon]="ico/hopper.ico 16 16"
  [image/apng]="apng/apngasm-3frames.png 61 37" [image/heif]="heif/one.heic 61 37"
  [image/heic]="heif/one.heic 61 37" [image/avif]="avif/avifenc-8bit.avif 61 37"
)
entry=$root/usr/share/thumbnailers/zerimo.thumbnailer
exec_line=$(sed -n 's/^Exec=//p' "$entry")
try_exec=$(sed -n 's/^TryExec=//p' "$entry")
PATH=$root/usr/bin:$PATH command -v "$try_exec" >/dev/null && pass || fail "TryExec $try_exec is not in the package's bin"
IFS=';' read -r -a types <<<"$(sed -n 's/^MimeType=//p' "$entry")"
[ "${#types[@]}" -ge 9 ] && pass || fail "the thumbnailer offers only ${#types[@]} types"
for type in "${types[@]}"; do
  [ -n "$type" ] || continue
  read -r file w h <<<"${fixture[$type]:-}"
  if [ -z "$file" ]; then fail "no fixture for $type"; continue; fi
  in=$tmp/thumb-in/$(basename "$file")
  [ "$type" = image/apng ] && in=$tmp/thumb-in/animation.apng # named as such files are
  mkdir -p "$tmp/thumb-in"
  cp "$src/tests/data/$file" "$in"
  out=$tmp/thumb-out.png
  rm -f "$out"
  # As a file manager runs it: the Exec line with %s, %i and %o filled in, the programs on PATH.
  cmd=${exec_line//%s/128}
  cmd=${cmd//%i/$in}
  cmd=${cmd//%o/$out}
  if ! (cd "$tmp" && PATH=$root/usr/bin:$PATH eval "$cmd") >/dev/null 2>"$tmp/err"; then
    fail "thumbnailer on $type"; cat "$tmp/err"; continue
  fi
  got=$(file -b "$out")
  want=$(awk -v w="$w" -v h="$h" 'BEGIN { l = w > h ? w : h; s = l > 128 ? 128 / l : 1
    printf "%d x %d", int(w * s + 0.5), int(h * s + 0.5) }')
  [ "$got" = "PNG image data, $want, 8-bit/color RGBA, non-interlaced" ] && pass || fail "thumbnail of $type: $got, expected $want RGBA"
done
"$root/usr/bin/zerimo-cli" thumbnail -s 64 "$src/tests/data/jpeg/Portrait_7.jpg" "$tmp/portrait.png" &&
  [ "$(file -b "$tmp/portrait.png")" = "PNG image data, 43 x 64, 8-bit/color RGBA, non-interlaced" ] && pass ||
  fail "a JPEG stored on its side is thumbnailed upright: $(file -b "$tmp/portrait.png")"
"$root/usr/bin/zerimo-cli" thumbnail -s 64 "$src/README.md" "$tmp/none.png" >/dev/null 2>&1
[ $? = 1 ] && [ ! -e "$tmp/none.png" ] && pass || fail "a file that is no image gives exit 1 and no thumbnail"

# ---- bash completion ----
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() { # the words offered for a command line whose last word is being completed
    bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _zerimo_cli zerimo-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"; printf "%s\n" "${COMPREPLY[@]}"' \
      _ "$root/usr/share/bash-completion/completions/zerimo-cli" "$@" 2>/dev/null | sort | tr '\n' ' '
  }
  [ "$(complete_words zerimo-cli con)" = "convert " ] && pass || fail "completion of 'con': $(complete_words zerimo-cli con)"
  [ "$(complete_words zerimo-cli quantize in.png out.png --method p)" = "pnn pnnlab " ] && pass ||
    fail "completion of --method: $(complete_words zerimo-cli quantize in.png out.png --method p)"
  [ "$(complete_words zerimo-cli info --j)" = "--json " ] && pass || fail "completion of info --j: $(complete_words zerimo-cli info --j)"
fi

echo "$passes passed, $fails failed"
[ "$fails" = 0 ]
