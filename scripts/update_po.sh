#!/bin/sh
# Extracts the texts marked with tr() and HV_N_() into po/hostvolume.pot and
# merges them into every catalogue po/<language>.po; new texts then show as
# untranslated ("msgfmt --statistics po/cs.po") until someone translates them.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
xgettext --keyword=tr --keyword=HV_N_ --from-code=UTF-8 --language=C++ \
  --package-name=hostvolume --package-version=1.1.13 --no-wrap \
  -o po/hostvolume.pot program/*.cc dialog/*.cc
for po in po/*.po; do
  msgmerge --quiet --update --backup=none --no-wrap "$po" po/hostvolume.pot
  msgfmt --check --statistics -o /dev/null "$po"
done
