#!/bin/sh
# The bench's node total is the search's fingerprint: it must equal the value
# recorded in bench_signature.txt. A change of behaviour updates that file in
# the same commit and says why.
# usage: bench_signature.sh BENCH_BINARY SIGNATURE_FILE [NODES_PER_POSITION]
# (run where kpk.bin is; without a budget the bench's default one)
set -e
expected=$(tr -d ' \n' < "$2")
actual=$("$1" $3 | tail -n 1 | sed 's/^nodes //')
if [ "$actual" != "$expected" ]; then
  echo "bench signature $actual, recorded $expected" >&2
  exit 1
fi
echo "bench signature $actual"
