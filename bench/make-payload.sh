#!/bin/sh
# Assembles the benchmark's application folder: a tiny main program that exits 0 at once (first
# entry) and a fixed list of Windows DLLs that Wine installs, some in subfolders: 58 files, about
# 70 MB, the largest about 10 MB. The same list every time, so runs are comparable.
#
#   bench/make-payload.sh OUTDIR [linux|windows]
#
# OUTDIR is emptied first. The main program is OUTDIR/app (linux, built with the host's cc) or
# OUTDIR/app.exe (windows, built with x86_64-w64-mingw32-gcc-posix, static). Prints the main
# program's name relative to OUTDIR on standard output.
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bench/make-payload.sh OUTDIR [linux|windows]" >&2
    exit 2
fi
out=$1
system=${2:-linux}
dlls=${BENCH_DLL_DIR:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}
here=$(cd "$(dirname "$0")" && pwd)

case "$system" in
    linux) main=app; cc=${CC:-cc}; ccflags="-O2 -s" ;;
    windows) main=app.exe; cc=x86_64-w64-mingw32-gcc-posix; ccflags="-O2 -s -static" ;;
    *) echo "make-payload.sh: system must be linux or windows, not '$system'" >&2; exit 2 ;;
esac

# destination (relative to OUTDIR) = file under $dlls
files="
kernelbase.dll=kernelbase.dll
user32.dll=user32.dll
ole32.dll=ole32.dll
version.dll=version.dll
comctl32.dll=comctl32.dll
ucrtbase.dll=ucrtbase.dll
msvcp140.dll=msvcp140.dll
vcruntime140_1.dll=vcruntime140_1.dll
vcomp140.dll=vcomp140.dll
bcrypt.dll=bcrypt.dll
ncrypt.dll=ncrypt.dll
userenv.dll=userenv.dll
cabinet.dll=cabinet.dll
imagehlp.dll=imagehlp.dll
hid.dll=hid.dll
nsi.dll=nsi.dll
wsock32.dll=wsock32.dll
powrprof.dll=powrprof.dll
advpack.dll=advpack.dll
sxs.dll=sxs.dll
httpapi.dll=httpapi.dll
opencl.dll=opencl.dll
msftedit.dll=msftedit.dll
lib/msi.dll=msi.dll
lib/d2d1.dll=d2d1.dll
lib/prntvpt.dll=prntvpt.dll
lib/wmiutils.dll=wmiutils.dll
lib/spoolss.dll=spoolss.dll
lib/compstui.dll=compstui.dll
lib/ntdsapi.dll=ntdsapi.dll
lib/serialui.dll=serialui.dll
lib/dsquery.dll=dsquery.dll
lib/mmcndmgr.dll=mmcndmgr.dll
lib/infosoft.dll=infosoft.dll
lib/cryptowinrt.dll=cryptowinrt.dll
plugins/imageformats/windowscodecs.dll=windowscodecs.dll
plugins/imageformats/mferror.dll=mferror.dll
plugins/audio/xapofx1_5.dll=xapofx1_5.dll
plugins/audio/x3daudio1_7.dll=x3daudio1_7.dll
plugins/audio/midimap.dll=midimap.dll
plugins/audio/mciqtz32.dll=mciqtz32.dll
plugins/audio/rtworkq.dll=rtworkq.dll
plugins/audio/windows.media.devices.dll=windows.media.devices.dll
plugins/input/xinput1_3.dll=xinput1_3.dll
plugins/input/xinput9_1_0.dll=xinput9_1_0.dll
plugins/input/wintab32.dll=wintab32.dll
plugins/input/windows.gaming.ui.gamebar.dll=windows.gaming.ui.gamebar.dll
plugins/video/avicap32.dll=avicap32.dll
plugins/video/d3dx11_42.dll=d3dx11_42.dll
plugins/video/packager.dll=packager.dll
plugins/net/dpwsockx.dll=dpwsockx.dll
plugins/net/wpc.dll=wpc.dll
plugins/net/hnetcfg.dll=hnetcfg.dll
lib/msimg32.dll=msimg32.dll
resources/mshtml.tlb=mshtml.tlb
resources/stdole2.tlb=stdole2.tlb
resources/l3codeca.acm=l3codeca.acm
"

rm -rf "$out"
mkdir -p "$out"
$cc $ccflags -o "$out/$main" "$here/tools/exit0.c"

for pair in $files; do
    dest=${pair%%=*}
    src=$dlls/${pair#*=}
    if [ ! -f "$src" ]; then
        echo "make-payload.sh: $src is missing (install wine64)" >&2
        exit 1
    fi
    mkdir -p "$out/$(dirname "$dest")"
    cp "$src" "$out/$dest"
done
# Fixed times, so nothing about the folder depends on when it was made.
find "$out" -exec touch -h -d @1700000000 {} +
echo "$main"
