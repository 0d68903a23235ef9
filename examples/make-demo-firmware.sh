#!/usr/bin/env bash
# Makes the example firmware demo-m16c62p.mot with srec_cat (package
# srecord). The output is committed; run this again only to change it.
#
# The image for an M16C/62P (flash 0x080000 to 0x0FFFFF) has data in four
# flash blocks and a gap inside one page:
#   0x0F0000-0x0F3E7F  16000 bytes of "program"           block 5
#   0x0F8100-0x0F813F  64 bytes of a table                 block 4, page 0x0F81
#   0x0F8180-0x0F81BF  64 bytes more of it, after a gap of 64 bytes in the same page
#   0x0FE000-0x0FE7FF  2048 bytes of "constants"           block 1
#   0x0FFFDC-0x0FFFFF  the fixed vector table: every vector 0x0F0000, the
#                      ID code bytes (the top byte of each vector) 0xFF as
#                      on a blank device                   block 0
# and an S8 end record with the start address 0x0F0000.
set -euo pipefail
cd "$(dirname "$0")"
program='KIVO_Vintrax example firmware for the M16C/62P. It does nothing but fill the flash with a text whose length, 251 characters, is prime, so no two pages look alike. 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ ----------------------.'
constants='Constants block: 2048 bytes in flash block 1 at 0x0FE000. '
srec_cat \
  -generate 0x0F0000 0x0F3E80 -repeat-string "$program" \
  -generate 0x0F8100 0x0F8140 -repeat-data 0x00 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88 0x99 0xAA 0xBB 0xCC 0xDD 0xEE 0x5A \
  -generate 0x0F8180 0x0F81C0 -repeat-data 0xA5 0x96 0x87 0x78 0x69 0x5A 0x4B 0x3C \
  -generate 0x0FE000 0x0FE800 -repeat-string "$constants" \
  -generate 0x0FFFDC 0x100000 -repeat-data 0x00 0x00 0x0F 0xFF \
  -execution-start-address=0x0F0000 \
  -o demo-m16c62p.mot -motorola --address-length=3 -header="KIVO_Vintrax demo M16C/62P"
