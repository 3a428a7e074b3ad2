#!/usr/bin/env bash
# Checks the export and import tables of hemiview.dll (or of
# hemiview_camera.dll, the C interface, whose names are hemiview_c.h's
# functions) against its .def file:
# exactly the names of the .def, by name, ordinal base 1, ordinals 1..N in
# ascending byte order of the names, every entry pointing into the code
# section (no data, no forwarders); imports only from Windows system DLLs.
# The .def's names must be those that a Microsoft-ABI host of the same
# architecture expects: the symbols that clang, compiling hemiview.h as
# <arch>-pc-windows-msvc code, makes the header's declarations refer to.
#   scripts/check-dll-tables.sh [i686|x86_64] DLL DEF      (i686 when omitted)
#   scripts/check-dll-tables.sh i686 build/win32/hemiview.dll win32/hemiview.def
#   scripts/check-dll-tables.sh x86_64 build/win64/hemiview.dll win32/hemiview-x64.def
set -euo pipefail
arch=i686
case "${1:-}" in
    i686 | x86_64) arch=$1; shift ;;
esac
dll=$1
def=$2
root=$(cd "$(dirname "$0")/.." && pwd)
objdump=${OBJDUMP:-$arch-w64-mingw32-objdump}
case "$arch" in
    i686) format=pei-i386 ;;
    x86_64) format=pei-x86-64 ;;
esac
clang=$(command -v clang-14 || command -v clang)
nm=$(command -v llvm-nm-14 || command -v llvm-nm)
expected_count=65
kind=processor
case "$(basename "$def")" in
    hemiview_camera.def) kind=capi ;;
esac
allowed_imports='^(kernel32|msvcrt|user32)\.dll$'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$objdump" -p "$dll" > "$work/p"
"$objdump" -h "$dll" > "$work/h"
fail=0
complain() { echo "check-dll-tables: $*" >&2; fail=1; }

grep -q "file format $format\$" "$work/p" || complain "$dll is not a $format image: $(grep -m1 'file format' "$work/p")"

# The names a Microsoft-ABI host of this architecture links against: every
# class member and flat function the header declares, as clang decorates
# them (tests/win32host/header_names.cpp refers to each one).
if [ "$kind" = capi ]; then
    # The C interface: __cdecl, so a 32-bit host's reference carries one
    # leading underscore more than the exported name.
    "$clang" --target="$arch-pc-windows-msvc" -ffreestanding -std=c99 -I"$root/include" \
        -c "$root/tests/win32host/capi_names.c" -o "$work/names.obj"
    strip_cdecl='s/^//'
    [ "$arch" = i686 ] && strip_cdecl='s/^_//'
    "$nm" -u "$work/names.obj" | sed -n 's/^ *U //p' | sed 's/^__imp_//' | sed "$strip_cdecl" | grep -E '^hv_' |
        LC_ALL=C sort -u > "$work/header"
    expected_count=$(wc -l < "$work/header")
    [ "$expected_count" -gt 0 ] || complain "no hv_ names in hemiview_c.h"
else
"$clang" --target="$arch-pc-windows-msvc" -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
    -DHEMIVIEW_LIST_FLAT_NAMES -I"$root/include" -c "$root/tests/win32host/header_names.cpp" -o "$work/names.obj"
"$nm" -u "$work/names.obj" | sed -n 's/^ *U //p' | sed 's/^__imp_//' | grep -E 'ImageData|ImageProcessor' |
    LC_ALL=C sort -u > "$work/header"
fi
sed -n 's/^ *"\([^"]*\)" *=.*@[0-9][0-9]* *$/\1/p' "$def" | LC_ALL=C sort > "$work/defnames"
if ! diff -u "$work/header" "$work/defnames" > "$work/hdiff"; then
    complain "the .def's names differ from those the header gives $arch Microsoft-ABI code:"; cat "$work/hdiff" >&2
fi

# The .def: "name" = internal @ordinal
sed -n 's/^ *"\([^"]*\)" *=.*@\([0-9][0-9]*\) *$/\2 \1/p' "$def" | sort -n > "$work/def"
# The DLL: [ordinal - base] name, from the name pointer table.
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' "$work/p")
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/p" |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
    awk -v base="$base" '{ n = $1 + base; $1 = ""; sub(/^ /, ""); print n, $0 }' | sort -n > "$work/dll"

echo "export table of $dll (ordinal name):"
sed 's/^/  /' "$work/dll"

[ "$base" = 1 ] || complain "ordinal base is $base, not 1"
count=$(wc -l < "$work/dll")
[ "$count" -eq "$expected_count" ] || complain "$count exports, expected $expected_count"
[ "$(wc -l < "$work/def")" -eq "$expected_count" ] || complain "the .def lists $(wc -l < "$work/def") names"
if ! diff -u "$work/def" "$work/dll" > "$work/diff"; then
    complain "exports differ from the .def:"; cat "$work/diff" >&2
fi
# Ordinals 1..N in ascending byte order of the names.
cut -d' ' -f2- "$work/dll" > "$work/names"
LC_ALL=C sort "$work/names" | awk '{ print NR, $0 }' > "$work/sorted"
diff -q "$work/sorted" "$work/dll" > /dev/null || complain "ordinals are not the byte order of the names"
# Every exported function without a name? Address table entries = named ones.
entries=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$work/p" | grep -c 'Export RVA' || true)
[ "$entries" -eq "$count" ] || complain "$entries address table entries for $count names"
forwarders=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$work/p" | grep -c 'Forwarder RVA' || true)
[ "$forwarders" -eq 0 ] || complain "$forwarders forwarded exports"

# Every export lies in .text: code, not data.
image_base=$((16#$(awk '$1 == "ImageBase" { print $2 }' "$work/p")))
read -r text_size text_vma < <(awk '$2 == ".text" { print $3, $4 }' "$work/h")
text_lo=$((16#$text_vma - image_base))
text_hi=$((text_lo + 16#$text_size))
while read -r rva; do
    r=$((16#$rva))
    if [ "$r" -lt "$text_lo" ] || [ "$r" -ge "$text_hi" ]; then complain "export at RVA 0x$rva is outside .text"; fi
done < <(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$work/p" | awk '/Export RVA/ { print $(NF-2) }')

echo "import table of $dll:"
sed -n 's/^[[:space:]]*DLL Name: //p' "$work/p" > "$work/imports"
sed 's/^/  /' "$work/imports"
while read -r name; do
    lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    [[ $lower =~ $allowed_imports ]] || complain "imports $name, which is not a Windows system DLL"
done < "$work/imports"

if [ "$fail" -ne 0 ]; then
    echo "check-dll-tables: FAILED" >&2
    exit 1
fi
echo "check-dll-tables: $(basename "$dll"): $format, $count exports by name as its header declares them for $arch MSVC code, ordinals 1..$count in byte order, imports only system DLLs"
