#!/usr/bin/env bash
# The page's figure: the bundle's gzipped size (bench/startup.sh times the window and its first view).
# Usage: bench/page.sh BUILD_DIR [RUNS]   (run by ./dev bench)
set -euo pipefail
build=$(readlink -f "$1")
root=$(dirname "$build")

dist=$root/dist-react
page_file() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$root/web/page-files.json" "$1"; }
js=$(gzip -9c "$dist/$(page_file script)" | wc -c)
css=$(gzip -9c "$dist/$(page_file style)" | wc -c)
html=$(gzip -9c "$dist/$(page_file document)" | wc -c)
printf 'page bundle, gzipped: %d bytes (script %d, style sheet %d, document %d)\n' $((js + css + html)) "$js" "$css" "$html"
