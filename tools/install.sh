#!/bin/sh
# install.sh install|uninstall BUILD_DIR PREFIX
#
# The engine reads kpk.bin (and book.bin, when there is one) from its working
# directory, and GUIs start engines wherever they like. So the engine and its
# data live together in PREFIX/lib/karvesh, and PREFIX/bin/karvesh is a
# launcher that changes into that folder first. The tools go to PREFIX/bin.
set -e
action=$1
build=$2
prefix=$3
if [ -z "$action" ] || [ -z "$build" ] || [ -z "$prefix" ]; then
  echo "usage: $0 install|uninstall BUILD_DIR PREFIX" >&2
  exit 2
fi
# The launcher changes into PREFIX/lib/karvesh from wherever it is started, so a relative
# PREFIX is taken from the folder the install runs in (where make runs).
case "$prefix" in
/*) ;;
*) prefix="$(pwd)/$prefix" ;;
esac
home="$DESTDIR$prefix/lib/karvesh"
bin="$DESTDIR$prefix/bin"
tools="karvesh-perft karvesh-bench karvesh-kpkgen karvesh-book karvesh-eval karvesh-annotate"

case "$action" in
install)
  for f in karvesh kpk.bin karvesh-perft karvesh-bench karvesh-kpkgen; do
    [ -e "$build/$f" ] || { echo "$build/$f is missing: build first (make)" >&2; exit 1; }
  done
  mkdir -p "$home" "$bin"
  install -m 755 "$build/karvesh" "$home/karvesh"
  install -m 644 "$build/kpk.bin" "$home/kpk.bin"
  if [ -e "$build/book.bin" ]; then install -m 644 "$build/book.bin" "$home/book.bin"; fi
  for f in $tools; do
    if [ -e "$build/$f" ]; then install -m 755 "$build/$f" "$bin/$f"; fi
  done
  # The launcher names the folder without DESTDIR: that is where it will run. The folder is
  # written in single quotes (a quote within it as '\''), so that blanks, quotes and dollar
  # signs in PREFIX stay as they are.
  quoted=$(printf '%s\n' "$prefix/lib/karvesh" | sed "s/'/'\\\\''/g")
  cat > "$bin/karvesh" <<EOF
#!/bin/sh
cd '$quoted' || exit 1
exec ./karvesh "\$@"
EOF
  chmod 755 "$bin/karvesh"
  echo "installed: $bin/karvesh (engine and data in $home)"
  ;;
uninstall)
  rm -f "$bin/karvesh" "$home/karvesh" "$home/kpk.bin" "$home/book.bin"
  for f in $tools; do rm -f "$bin/$f"; done
  rmdir "$home" 2>/dev/null || true
  echo "removed karvesh from $DESTDIR$prefix"
  ;;
*)
  echo "usage: $0 install|uninstall BUILD_DIR PREFIX" >&2
  exit 2
  ;;
esac
