#!/usr/bin/env bash
# tirlo-fwtool's publishing: a fresh key signs the embedded set, the
# published folder verifies with that key and is refused without it, after
# an edit of the set, and with a signature of the other key.
# Usage: publish_roundtrip.sh <tirlo-fwtool> <set file>
set -euo pipefail
fwtool=$1
set_file=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$fwtool" make-signing-key --private a.pem --public a.pub >/dev/null
"$fwtool" make-signing-key --private b.pem --public b.pub >/dev/null
[ "$(stat -c %a a.pem)" = 600 ] || { echo "private key readable by others"; exit 1; }
"$fwtool" sign-set "$set_file" --key a.pem --serial 7 -o pub >/dev/null
"$fwtool" verify-published pub --trust a.pub | grep -q '^Set 7 '

refused() {  # the folder, the key file, the message expected
  if "$fwtool" verify-published "$1" --trust "$2" 2>err.txt; then echo "$1 accepted with $2"; exit 1; fi
  grep -q "$3" err.txt || { echo "$1: unexpected message: $(cat err.txt)"; exit 1; }
}
refused pub b.pub "a key this program does not trust"
cp -r pub edited && printf 'x' >> edited/firmware.tirlousbfwset
refused edited a.pub "its manifest says"
"$fwtool" sign-set "$set_file" --key b.pem --serial 7 -o other >/dev/null
cp -r pub mixed && cp other/manifest.json.sig mixed/
refused mixed a.pub "does not trust"
sed -i 's/"serial": 7/"serial": 8/' pub/manifest.json
refused pub a.pub "does not match its bytes"
echo "publishing round trip: ok"
