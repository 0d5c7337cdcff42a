# Sourced by the scripts: the Wine settings every run uses.
export WINEARCH=win32
export KELVANE_PROGRAM_PREFIX="${KELVANE_PROGRAM_PREFIX:-$HOME/.kelvane-wine}"
export KELVANE_TEST_PREFIX="${KELVANE_TEST_PREFIX:-$HOME/.kelvane-wine-tests}"
export WINEPREFIX="${WINEPREFIX:-$KELVANE_PROGRAM_PREFIX}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Chinese (PRC) settings: code page 936 and UI language 0804 (bash may warn
# that it cannot set the locale; Wine takes it all the same).
export LC_ALL=zh_CN.UTF-8
export LANG=zh_CN.UTF-8
