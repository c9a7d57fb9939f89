#!/bin/sh
# Compiles the main style sheet from the sass sources:
#   build_css.sh [OUT]     OUT defaults to www/assets/css/main.css
# The site test compiles through this script too, so the committed sheet and the check
# always use the same sassc options.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sass=$here/../../www/assets/sass
out=${1:-$here/../../www/assets/css/main.css}
mkdir -p "$(dirname "$out")"
sassc --style expanded --precision 6 "$sass/main.scss" "$out"
