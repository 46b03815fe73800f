#!/usr/bin/env bash
# Rebuilds the stand-in firmware set data/fwcollection.tirlousbfwset byte for
# byte: 27 synthetic memory dumps (code bytes from fixed seeds, each carrying
# its identity record) enciphered with the factory key material in data/ under
# fixed synchronisation blocks and a fixed date, then gathered into one set.
#
#   scripts/build-firmware-set.sh [--fwtool PATH] [--runner CMD] [--check]
#
# --fwtool  the tirlo-fwtool program (default: build/debug/tools/fwtool/tirlo-fwtool)
# --runner  a program that runs it (wine, for the Windows build's tirlo-fwtool.exe)
# --check   build into a temporary folder and compare with the committed set
#           (exit 1 when they differ) instead of replacing it
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fwtool="$root/build/debug/tools/fwtool/tirlo-fwtool"
runner=()
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --fwtool) fwtool="$2"; shift ;;
    --runner) runner=("$2"); shift ;;
    *) echo "usage: $0 [--fwtool PATH] [--runner CMD] [--check]" >&2; exit 2 ;;
  esac
  shift
done
if [ ! -f "$fwtool" ]; then
  echo "$fwtool not found: build tirlo-fwtool first or give --fwtool" >&2
  exit 2
fi

key="$root/data/factory_key.bin"
table="$root/data/factory_table.bin"
set_file="$root/data/fwcollection.tirlousbfwset"
made=2026-12-01T00:00:00
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, product id, hardware version, firmware version, processor (file order)
images=()
i=0
while read -r name pid hw fw cpu; do
  i=$((i + 1))
  # A fixed, distinct synchronisation block per image.
  synchro=$(printf '%02X%04X%04X%06X' "$i" "0x$pid" "0x$hw" $(( (i * 0x9E3779) & 0xFFFFFF )))
  dump="$work/$name.dump"
  image="$work/$(printf '%02d' "$i")_$name.tirlousbfw"
  "${runner[@]}" "$fwtool" synth-dump --pid "$pid" --hw "$hw" --fw "$fw" --cpu "$cpu" --seed "$i" -o "$dump"
  "${runner[@]}" "$fwtool" make-image --dump "$dump" --key "$key" --table "$table" --synchro "$synchro" \
    --date "$made" -o "$image" > /dev/null
  images+=("$image")
done <<'LIST'
TC_FIRMWARE                0002 0002 0008 MSP430F147
TRIGGER_02_FIRMWARE        0005 0002 0008 MSP430F147
TRIGGER_03_FIRMWARE        0005 0003 000B MSP430F235
HKD5508_FIRMWARE           0005 0004 0009 MSP430F5508
FRAME_METAL_FIRMWARE       0006 0001 0008 MSP430F167
PULSE_147_FIRMWARE         000A 0002 0006 MSP430F167
FRAME_PLASTIC_FIRMWARE     000B 0001 0005 MSP430F167
TARGET485_FIRMWARE         000C 0001 0005 MSP430F1611
T485WL_2617_FIRMWARE       000C 0003 000D MSP430F2617
T485WL_2617_2_FIRMWARE     000C 0005 000D MSP430F2617
FRAME_BIATHLON_NEW_FIRMARE 000D 0005 000C MSP430F2617
NQ485_147_FIRMWARE         000E 0002 0006 MSP430F147
NQ485_235_FIRMWARE         000E 0003 0006 MSP430F235
BIATHLON3_FIRMWARE         0012 0003 000B MSP430F2617
BIATHLON4_FIRMWARE         0012 0004 000B MSP430F2617
PULSE_POLAR_235_FIRMWARE   0013 0003 000A MSP430F235
RMTH_FIRMWARE              0017 0002 0003 MSP430F235
SENSOR_147_FIRMWARE        0020 0002 000A MSP430F147
SENSOR_235_FIRMWARE        0020 0003 000A MSP430F235
ZM5508_FIRMWARE            0022 0004 000C MSP430F5508
LX02_FIRMWARE              0023 0005 000B MSP430F5522
PNXXXE_FIRMWARE            0030 0002 0004 MSP430F5528
GZ01_FIRMWARE              1F01 0001 0025 MSP430F5528
GZ02_FIRMWARE              1F01 0002 0025 MSP430F5528
GZ02V2_FIRMWARE            1F01 0003 0025 MSP430F5528
GZ02V1_FIRMWARE            1F01 0004 0025 MSP430F5528
GZ02V3_FIRMWARE            1F01 0005 0025 MSP430F5528
LIST

"${runner[@]}" "$fwtool" create-set -o "$work/set" "${images[@]}" > /dev/null

if [ "$check" -eq 1 ]; then
  if cmp "$work/set" "$set_file"; then
    echo "the set rebuilds byte for byte: $set_file"
  else
    echo "the rebuilt set differs from $set_file" >&2
    exit 1
  fi
else
  cp "$work/set" "$set_file"
  echo "wrote $set_file ($(wc -c < "$set_file") bytes)"
fi
