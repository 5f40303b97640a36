#!/usr/bin/env bash
# The shell's translations against its sources.
#
# usage: scripts/translations.sh check    every text of the sources has a translation in each
#                                         po/<language>.po of po/LINGUAS (none missing, none fuzzy)
#        scripts/translations.sh update   regenerates po/velko-workspace-admin.pot from the sources
#                                         and merges it into each catalogue, for the translators
#
# The texts are what xgettext finds in the C++ files under src/ (tests left
# out) as _("..."), N_("..."), C_("context", "..."), NC_(...) or
# g_dngettext(domain, "...", "...", n), with comments
# starting "TRANSLATORS:" handed on to the translators.
set -euo pipefail
cd "$(dirname "$0")/.."

domain=velko-workspace-admin
mode="${1:-check}"

extract() {
  local sources
  sources="$(mktemp)"
  find src -type f \( -name '*.cc' -o -name '*.h' \) ! -name '*_test.cc' | LC_ALL=C sort >"$sources"
  xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --keyword=C_:1c,2 --keyword=NC_:1c,2 \
    --keyword=g_dngettext:2,3 \
    --add-comments=TRANSLATORS: --add-location=file --sort-by-file --package-name="$domain" \
    --files-from="$sources" --output="$1"
  rm -f "$sources"
}

languages() {
  grep -v '^#' po/LINGUAS | tr -s ' \t' '\n\n' | grep -v '^$'
}

case "$mode" in
  update)
    extract "po/$domain.pot"
    for language in $(languages); do
      msgmerge --quiet --update --backup=none --previous "po/$language.po" "po/$domain.pot"
    done
    ;;
  check)
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    extract "$work/$domain.pot"
    status=0
    for language in $(languages); do
      msgfmt --check --output-file=/dev/null "po/$language.po" || status=1
      # msgcmp counts untranslated and fuzzy entries as missing, and names each.
      if ! msgcmp "po/$language.po" "$work/$domain.pot"; then
        echo "po/$language.po lacks translations of texts in the sources; run scripts/translations.sh update and translate them" >&2
        status=1
      fi
    done
    [[ $status == 0 ]] && echo "translations: every text of the sources is translated in: $(languages | tr '\n' ' ')"
    exit $status
    ;;
  *)
    echo "usage: $0 check|update" >&2
    exit 2
    ;;
esac
