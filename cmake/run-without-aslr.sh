#!/bin/sh
# Runs a command with address-space randomisation off for it and its
# children. GCC 12's ThreadSanitizer expects the program in the address
# ranges of its fixed shadow layout; kernels that randomise mmap with more
# bits place libraries outside them and the runtime stops with "unexpected
# memory mapping". Where the personality cannot be changed (some
# containers forbid it) the command runs as it is.
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
    exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
