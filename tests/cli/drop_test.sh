#!/usr/bin/env bash
# Drops, pastes and copies through `zerimo-cli script`, with web images served by a small HTTP
# server on 127.0.0.1: srcset, data URIs, query-named links, short downloads, files, the text tool
# and the clipboard DIB written by Copy.
set -u
cli=$1
data=$2
sample=$3
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The served site: two sizes of one picture, a script-like name, a 9-byte answer.
mkdir -p "$tmp/www/pics"
"$cli" convert "$sample" "$tmp/big.png" >/dev/null 2>&1 || fail "convert sample"
printf 'resize 4 3\nexport %s\nresize 2 2\nexport %s\nresize 5 7\nexport %s\n' \
  "$tmp/www/pics/b.png" "$tmp/www/a.png" "$tmp/www/img.png" >"$tmp/mk.txt"
printf 'open %s\n' "$sample" | cat - "$tmp/mk.txt" | "$cli" script >/dev/null 2>&1 || fail "fixtures"
mv "$tmp/www/img.png" "$tmp/www/img.php"
printf '012345678' >"$tmp/www/nine.png"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tmp/www" >"$tmp/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$tmp/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the test server did not start"; exit 1; }
site="http://127.0.0.1:$port"

# Each case: a script (formats read from files made here) and what its output must show.
run() { # description, expected regex, script lines...
  local what=$1 want=$2
  shift 2
  printf '%s\n' "$@" >"$tmp/s.txt"
  if ! timeout 120 "$cli" script "$tmp/s.txt" >"$tmp/out" 2>"$tmp/err"; then
    fail "$what: exit status"; sed 's/^/  | /' "$tmp/err"
  fi
  if ! tr '\n' ' ' <"$tmp/out" | grep -Eq -- "$want"; then
    fail "$what: output does not match $want"; sed 's/^/  > /' "$tmp/out"
  fi
}
put() { printf '%s' "$2" >"$tmp/$1"; }

b64=$(base64 -w 60 "$tmp/www/pics/b.png")
put srcset.html '<p><img alt="x" srcset="a.png 1x, pics/b.png 2x" src="a.png"></p>'
put page.txt "$site/gallery/page.html"
put datauri.txt "data:image/png;base64,$b64"
put dataquote.html "<img src=\"data:image/png;base64,$b64\" alt=\"TWFu\" title=\"more\">"
put query.txt "$site/img.php?f=a%2Fb.jpg"
put nine.txt "$site/nine.png"
put closed.txt "http://127.0.0.1:1/x.png"
put tofile.txt "file:///etc/hostname"
put files.txt "file://$tmp/big.png"
put link.txt "$site/big.png"
put hello.txt "Hello"

size() { echo "\"width\":$1,\"height\":$2"; }
run "srcset 2x against the page (Firefox)" "drop: loaded b.png .*$(size 4 3)" \
  "drop text/html=$tmp/srcset.html text/x-moz-url-priv=$tmp/page.txt" state
run "srcset 2x against the page (Chromium)" "drop: loaded b.png .*$(size 4 3)" \
  "drop text/html=$tmp/srcset.html chromium/x-source-url=$tmp/page.txt" state
run "data URI with line breaks" "drop: loaded image.png .*$(size 4 3)" "drop text/plain=$tmp/datauri.txt" state
run "data URI followed by a quote" "drop: loaded image.png .*$(size 4 3)" "drop text/html=$tmp/dataquote.html" state
run "query value names the image" "drop: loaded b.jpg .*$(size 5 7)" "drop text/plain=$tmp/query.txt" state
run "9-byte download gives nothing" "drop: nothing .*\"historySize\":1," "drop text/plain=$tmp/nine.txt" state
put listing.txt "$site/pics/"
run "a page that is no image changes nothing" "drop: nothing .*\"historySize\":1,.*$(size 640 480)" \
  "drop text/plain=$tmp/listing.txt" state
run "closed port gives nothing" "drop: nothing" "drop text/plain=$tmp/closed.txt"
run "file address gives nothing" "drop: nothing" "drop text/plain=$tmp/tofile.txt"
run "dropped file opens" "drop: loaded .*\"title\":\"big.png\",.*\"modified\":false" \
  "drop text/uri-list=$tmp/files.txt" state
run "dropped file with a link loads modified" "drop: loaded .*\"modified\":true,.*$(size 768 512)" \
  "drop text/uri-list=$tmp/files.txt text/x-moz-url=$tmp/link.txt" state
run "image refused as a drop" "drop: nothing" "drop image/png=$tmp/big.png"

# Paste: an image, a link as text, the text tool.
run "paste PNG" "paste: taken .*$(size 768 512).*\"pixelFormat\":2498570" "paste image/png=$tmp/big.png" state
run "paste link text" "paste: taken .*b.jpg .*$(size 5 7)" "paste text/plain=$tmp/query.txt" state
run "paste an HTML fragment" "paste: taken image.png .*$(size 4 3)" "paste text/html=$tmp/dataquote.html" state
run "paste into the text tool" "paste: taken .*\"historySize\":2,\"position\":2" \
  "open $tmp/big.png" "text-tool 10 10 20 FF0000" "paste text/plain=$tmp/hello.txt" state
run "text tool off: text is a source" "paste: nothing .*\"historySize\":1," \
  "open $tmp/big.png" "text-tool 10 10 20 FF0000" "text-tool off" "paste text/plain=$tmp/hello.txt" state

# Copy: opaque images offer the DIB and PNG, transparent ones PNG; both paste back.
run "copy opaque" "copy: image/png image/bmp" "open $tmp/big.png" "copy image/bmp=$tmp/c.bmp image/png=$tmp/c.png"
python3 - "$tmp/c.bmp" <<'PY' || fail "copied DIB header"
import struct, sys
b = open(sys.argv[1], "rb").read()
assert b[:2] == b"BM" and struct.unpack_from("<I", b, 2)[0] == len(b), "file header"
assert struct.unpack_from("<I", b, 10)[0] == 14 + 124, "pixel offset"
f = struct.unpack_from("<IiiHHIIiiIIIIIII", b, 14)
assert f == (124, 768, -512, 1, 24, 0, 768 * 3 * 512, 0, 0, 0, 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x57696E20), f
assert b[14 + 60:14 + 108] == bytes(48) and struct.unpack_from("<IIII", b, 14 + 108) == (2, 0, 0, 0)
PY
run "paste copied DIB" "paste: taken .*$(size 768 512)" "paste image/bmp=$tmp/c.bmp" state
"$cli" convert "$tmp/c.png" "$tmp/c2.bmp" >/dev/null 2>&1 && "$cli" convert "$tmp/big.png" "$tmp/big2.bmp" >/dev/null 2>&1 &&
  cmp -s "$tmp/c2.bmp" "$tmp/big2.bmp" || fail "copied PNG has the same pixels"
run "copy transparent" "^copy: image/png $" "open $data/source/rgba.png" "copy image/bmp=$tmp/t.bmp"
[ -e "$tmp/t.bmp" ] && fail "transparent image offered as DIB"

if [ "$fails" -ne 0 ]; then echo "$fails drop check(s) failed"; exit 1; fi
echo "all drop checks passed"
