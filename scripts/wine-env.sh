# Sourced by the scripts: the Wine settings every run uses.
export WINEARCH=win32
export WINEPREFIX="${KELVANE_WINEPREFIX:-$HOME/.kelvane-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Chinese (PRC) settings: code page 936 and UI language 0804.
export LC_ALL=zh_CN.UTF-8
export LANG=zh_CN.UTF-8
