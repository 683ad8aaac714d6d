#!/usr/bin/env bash
# ClusterFuzzLite's entry: the project's own fuzz build script, from the checkout in $SRC/board.
exec bash "$SRC/board/fuzz/build.sh"
