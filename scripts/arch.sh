# Sourced by the scripts: chooses the target this host can run and exports
#   KELVANE_ARCH         i686 or x86_64
#   KELVANE_ARCH_REASON  why, in a few words
#   KELVANE_OTHER_ARCH   the other target
#   KELVANE_SUITES       the targets whose suites scripts/test.sh runs: both
#                        where the host runs 32-bit code (wine64 runs the
#                        x86_64 suite there too), x86_64 alone elsewhere
# KELVANE_ARCH=i686|x86_64 set by the caller overrides the check and makes
# that target's suite the only one.

# host_runs_32bit: executes a tiny static i386 program (exit(42) through
# int 0x80, 96 bytes) and answers whether the kernel ran it. Some kernels
# have IA-32 emulation off and refuse every i386 binary.
host_runs_32bit() {
    local probe rc
    probe="$(mktemp "${TMPDIR:-/tmp}/kelvane-ia32.XXXXXX")"
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
    # ELF header: executable, i386, entry 0x08048054, one program header.
    printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x28\x00' >>"$probe"
    printf '\x00\x00\x00\x00' >>"$probe"
    # One PT_LOAD of the whole file at 0x08048000, read and execute.
    printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"
    printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"
    # mov eax, 1 (exit); mov ebx, 42; int 0x80
    printf '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >>"$probe"
    chmod +x "$probe"
    "$probe" >/dev/null 2>&1
    rc=$?
    rm -f "$probe"
    [ "$rc" -eq 42 ]
}

if [ -z "${KELVANE_ARCH_REASON:-}" ]; then
    case "${KELVANE_ARCH:-}" in
        i686|x86_64)
            KELVANE_ARCH_REASON="chosen by KELVANE_ARCH"
            KELVANE_SUITES="$KELVANE_ARCH"
            if [ "$KELVANE_ARCH" = i686 ] && ! host_runs_32bit; then
                KELVANE_ARCH_REASON="$KELVANE_ARCH_REASON, but this host runs no 32-bit code:"
                KELVANE_ARCH_REASON="$KELVANE_ARCH_REASON it builds, Wine cannot run it"
            fi ;;
        "")
            if host_runs_32bit; then
                KELVANE_ARCH=i686
                KELVANE_ARCH_REASON="this host runs 32-bit code"
                KELVANE_SUITES="i686 x86_64"
            else
                KELVANE_ARCH=x86_64
                KELVANE_ARCH_REASON="this host runs no 32-bit code"
                KELVANE_SUITES="x86_64"
            fi ;;
        *)
            echo "KELVANE_ARCH must be i686 or x86_64, not '$KELVANE_ARCH'" >&2
            exit 2 ;;
    esac
fi
if [ "$KELVANE_ARCH" = i686 ]; then KELVANE_OTHER_ARCH=x86_64; else KELVANE_OTHER_ARCH=i686; fi
KELVANE_SUITES="${KELVANE_SUITES:-$KELVANE_ARCH}"
export KELVANE_ARCH KELVANE_ARCH_REASON KELVANE_OTHER_ARCH KELVANE_SUITES
