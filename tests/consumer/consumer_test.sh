#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR SOURCE_DIR RAR_ARCHIVE: installs the build tree
# into a scratch prefix, then builds and runs two separate projects against it,
# each once through find_package and once with the flags pkg-config gives:
#   project/  the toolkit and the file-source chain (the whole package);
#   archive/  the RAR library and the file-source chain only, configured with
#             every GL, GLUT and X11 package out of reach: find modules that
#             fail when called, and a pkg-config path holding nothing but the
#             package's own files and the non-GL modules that
#             the archive libraries require (zlib, libdeflate, ...).
set -euo pipefail
build=$1 source=$2 archive=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "consumer: $*"; }
step "install into a scratch prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pcdir=$work/prefix/lib/pkgconfig

step "whole package through find_package"
cmake -S "$source/project" -B "$work/project" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/project" >/dev/null
"$work/project/consumer"

step "whole package through pkg-config (static libraries: their dependencies are in --libs)"
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs pelagic)
c++ -std=c++17 -o "$work/consumer-pc" "$source/project/main.cpp" $flags
"$work/consumer-pc"

no_gl_needed() {
  if readelf -d "$1" | grep -E 'NEEDED.*(libGL|libGLU|libGLX|libglut|libX11)' ; then
    echo "consumer: $1 links GL, GLUT or X11" >&2
    exit 1
  fi
}

step "archive-only through find_package, without GL, GLUT and X11"
cmake -S "$source/archive" -B "$work/archive" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_MODULE_PATH="$source/trap" -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GLUT=ON -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON >/dev/null
cmake --build "$work/archive" >/dev/null
no_gl_needed "$work/archive/archive_consumer"
"$work/archive/archive_consumer" "$archive"

step "archive-only through pkg-config, with only the modules those two require beside the package's"
mkdir "$work/pc-only"
cp "$pcdir"/pelagic-*.pc "$work/pc-only/"
for module in $(sed -n 's/^Requires://p' "$pcdir/pelagic-vfs.pc" "$pcdir/pelagic-rar.pc" | tr ' ,' '\n\n' | sort -u); do
  case $module in
    pelagic-*) ;;
    *) cp "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$work/pc-only/" ;;
  esac
done
# The copies point at the prefix through their own folder: point them back.
sed -i "s|^prefix=.*|prefix=$work/prefix|" "$work/pc-only"/pelagic-*.pc
flags=$(PKG_CONFIG_LIBDIR="$work/pc-only" PKG_CONFIG_PATH= pkg-config --cflags --libs pelagic-vfs pelagic-rar)
c++ -std=c++17 -o "$work/archive-pc" "$source/archive/main.cpp" $flags
no_gl_needed "$work/archive-pc"
"$work/archive-pc" "$archive"
echo "consumer: all four builds ok"
