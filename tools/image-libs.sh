#!/usr/bin/env bash
# Builds the image and compression libraries that JUCE's graphics and core modules call
# (libjpeg-turbo, libpng and zlib) as static, position-independent libraries, so the release
# binaries carry them inside instead of needing them from the system: their shared-library
# names differ between distributions (libjpeg.so.62 on Debian, libjpeg.so.8 on Ubuntu), and
# Debian's own static copies are not position-independent, so a plug-in (a shared object)
# cannot link them. The sources are Debian 12's (bookworm) source packages, with Debian's
# patches, fetched by tools/debian-source.sh.
#
#   tools/image-libs.sh ARCH      (a Debian architecture: the machine's own, or arm64; or
#                                 windows: 64-bit Windows, with MinGW-w64's cross compiler)
#
# Prints the folder that holds include/ and lib/ (.cache/image-libs/ARCH) on stdout; the
# build reads it as KESTRUNE_IMAGE_LIBS. A second run finds the finished folder and does
# nothing. Build output goes to stderr.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: image-libs.sh ARCH}
packages=(zlib libpng1.6 libjpeg-turbo)
prefix="$root/.cache/image-libs/$arch"
say() { echo "image-libs ($arch): $*" >&2; }

# libpng 1.6.39 and libjpeg-turbo 2.1.5 ask for CMake's old policies, which CMake 4 (Debian
# unstable's) no longer has unless told the oldest it may assume; earlier CMakes ignore it
# (without a warning about a setting they do not use).
cmake_args=(-G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  "-DCMAKE_INSTALL_PREFIX=$prefix" # (never installed to; a Windows build would name C:\ otherwise)
  -DCMAKE_POLICY_VERSION_MINIMUM=3.5)
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  cc=gcc
else
  case "$arch" in
    arm64) triplet=aarch64-linux-gnu; cc=$triplet-gcc ;;
    windows) triplet=x86_64-w64-mingw32; cc=$triplet-gcc-posix ;;
    *) say "no cross build for '$arch' (known: arm64, windows)"; exit 2 ;;
  esac
  cmake_args+=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/$triplet.cmake")
fi

# The finished folder records this script and the source versions it was built from.
stamp=$( (cat "$0"; ls "$root/.cache/apt/bookworm/src/"*.dsc 2>/dev/null || true) | sha256sum | cut -d' ' -f1)
if [ "$(cat "$prefix/.kestrune-built" 2>/dev/null)" = "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

work="$root/.cache/image-libs/$arch-work"
rm -rf "$prefix" "$work"
mkdir -p "$prefix/include" "$prefix/lib" "$work"
for p in "${packages[@]}"; do
  "$root/tools/debian-source.sh" bookworm "$p" "$work/$p"
done
# The fetched versions may be newer than the stamp above knew; record what was built.
stamp=$( (cat "$0"; ls "$root/.cache/apt/bookworm/src/"*.dsc) | sha256sum | cut -d' ' -f1)

# No build folder in any file name compiled in, so the binaries do not depend on where the
# checkout is; the hardening Debian builds with; and the C dialect these sources were written
# for (zlib 1.2.13 still defines its functions in the old K&R style, which C23, GCC 15's
# default, no longer has), the default of the compilers before it.
cflags="-O2 -std=gnu17 -ffile-prefix-map=$work=image-libs"
# (Windows code is position-independent anyway, and MinGW's checked libc calls would need
# its libssp, a DLL to ship.)
[ "$arch" = windows ] || cflags+=" -fPIC -D_FORTIFY_SOURCE=2"
cmake_args+=("-DCMAKE_C_FLAGS=$cflags")
jobs=$(nproc)

say "zlib"
if [ "$arch" = windows ]; then
  # zlib's configure leaves MinGW to a makefile that Debian's source leaves out: the library's
  # sources are compiled directly.
  (cd "$work/zlib" && for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do $cc $cflags -c "$f.c" -o "$f.o" || exit 1; done &&
    "$triplet-ar" rcs "$prefix/lib/libz.a" ./*.o && cp zlib.h zconf.h "$prefix/include/") >&2
else
  (cd "$work/zlib" && CC=$cc CFLAGS="$cflags" ./configure --static --prefix="$prefix" >&2 &&
    make -j"$jobs" libz.a >&2 && make install >&2)
fi

say "libpng"
cmake -S "$work/libpng1.6" -B "$work/libpng-build" "${cmake_args[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
  -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF "-DZLIB_INCLUDE_DIR=$prefix/include" "-DZLIB_LIBRARY=$prefix/lib/libz.a" >&2
cmake --build "$work/libpng-build" --parallel "$jobs" --target png_static >&2
cp "$work/libpng-build/libpng16.a" "$prefix/lib/"
cp "$work/libpng1.6/png.h" "$work/libpng1.6/pngconf.h" "$work/libpng-build/pnglibconf.h" "$prefix/include/"

say "libjpeg-turbo"
cmake -S "$work/libjpeg-turbo" -B "$work/libjpeg-build" "${cmake_args[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF >&2
cmake --build "$work/libjpeg-build" --parallel "$jobs" --target jpeg-static >&2
cp "$work/libjpeg-build/libjpeg.a" "$work/libjpeg-build/jconfig.h" "$prefix/lib/"
mv "$prefix/lib/jconfig.h" "$prefix/include/"
cp "$work/libjpeg-turbo/jpeglib.h" "$work/libjpeg-turbo/jmorecfg.h" "$work/libjpeg-turbo/jerror.h" "$prefix/include/"

(cd "$root/.cache/apt/bookworm/src" && ls -- *.dsc) > "$prefix/SOURCES"
rm -rf "$work"
echo "$stamp" > "$prefix/.kestrune-built"
say "built from $(tr '\n' ' ' < "$prefix/SOURCES")"
echo "$prefix"
