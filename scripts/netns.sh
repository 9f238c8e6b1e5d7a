#!/bin/sh
# Runs a command in a private network namespace that holds nothing but its
# own loopback interface, up. GigE Vision discovery broadcasts on every
# network interface of the machine; in here no packet can leave it. Everything
# that lists or opens GigE devices (tests, benchmark, demo) runs this way.
#
# As root the namespace is made directly; otherwise through an unprivileged
# user namespace, where the system allows one. When neither works the command
# is not run: the exit status is 77, which CTest reports as skipped.
if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
    exit 2
fi
if unshare -n true 2>/dev/null; then
    private=-n
elif unshare -rn true 2>/dev/null; then
    private=-rn
else
    echo "SKIPPED: cannot make a private network namespace (unshare -n needs root, unshare -rn needs" \
         "unprivileged user namespaces); refusing to run \"$1\" where GigE discovery would reach the" \
         "machine's networks" >&2
    exit 77
fi
exec unshare "$private" sh -c 'ip link set lo up && exec "$@"' netns "$@"
