#!/usr/bin/env bash
# Checks the window's layout: Qt is included only by the panels' qt/ folders, the program's start
# (app/) and the tests, those folders never include the App's header, each folder's tests sit in
# its own tests/ folder, and nothing is left in the old flat folders. The build refuses a Qt
# include in the Qt-free core as well (qv::ui never sees Qt's headers); this also catches headers
# no core file includes yet. Exits with 1 and lists the offending lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src/ui"
status=0
# <QWidget>, <QtCore/qglobal.h>, <qpa/...>, <private/q...> and Q... headers spelled with quotes.
qt_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]|Qt[A-Za-z]*/|qpa/|private/q)'
if hits=$(grep -rEn --include='*.cpp' --include='*.hpp' --include='*.h' "$qt_include" . |
          grep -Ev '^\./panels/[^/]+/(qt|tests)/|^\./core/tests/|^\./tests/|^\./app/'); then
  echo "check-ui-layout: Qt included outside src/ui/panels/*/qt/, src/ui/app/ and the tests:"
  printf '  %s\n' "$hits" | sed 's#^  \./#  src/ui/#'
  status=1
fi
# The widgets see the App only through their views: no qt/ file includes the App's header, nor
# does the widgets' precompiled header.
if hits=$(grep -rEn --include='*.cpp' --include='*.hpp' --include='*.h' \
            '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]core/app\.hpp[>"]' panels/*/qt); then
  echo "check-ui-layout: the App's header included by the panels' Qt files (build a view instead):"
  printf '  %s\n' "$hits" | sed 's#^  #  src/ui/#'
  status=1
fi
if grep -En 'target_precompile_headers\(qv_ui_shell\b.*core/app\.hpp' panels/CMakeLists.txt >/dev/null; then
  echo "check-ui-layout: src/ui/panels/CMakeLists.txt puts the App's header into the widgets' precompiled header"
  status=1
fi
for old in include src shell; do
  if [ -e "$old" ]; then
    echo "check-ui-layout: src/ui/$old/ is gone: its files belong in src/ui/core or src/ui/panels"
    status=1
  fi
done
# A source file sits in core/, in a panel's folder or in its qt/ or tests/ folder, nowhere deeper.
if stray=$(find core panels -name '*.[ch]pp' |
           grep -Ev '^core/(tests/)?[^/]+$|^panels/[^/]+/((qt|tests)/)?[^/]+$'); then
  echo "check-ui-layout: files outside core/, panels/<panel>/ and their qt/ and tests/ folders:"
  printf '  src/ui/%s\n' $stray
  status=1
fi
# A test belongs to the folder it tests (core/tests, panels/<panel>/tests); tests/ keeps only
# what they share.
if flat=$(find tests -maxdepth 1 -type f); then
  if [ -n "$flat" ]; then
    echo "check-ui-layout: tests belong in core/tests or panels/<panel>/tests, not in tests/:"
    printf '  src/ui/%s\n' $flat
    status=1
  fi
fi
[ "$status" -ne 0 ] || echo "check-ui-layout: Qt only in the panels' qt/ folders, the App behind their views"
exit $status
