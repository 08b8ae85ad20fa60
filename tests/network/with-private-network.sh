#!/bin/sh
# Runs a test in a network and mount namespace of its own: a loopback of its own (its own ports,
# nothing reachable beyond it), a resolv.conf that sends the system's resolver to 127.0.0.1:53,
# where the test runs its name server, and a folder of its own for X servers' sockets. Where
# namespaces cannot be made (not root), the test runs as it is and is told so through
# DIZOD_PRIVATE_NETWORK, and skips what needs one.
set -eu
if [ "${DIZOD_PRIVATE_NETWORK:-}" != 1 ] && unshare --mount --net true 2>/dev/null; then
    exec unshare --mount --net sh -c '
        set -eu
        ip link set lo up
        conf=$(mktemp)
        # One try per lookup, long enough for the slowest name server a test plays.
        printf "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n" >"$conf"
        mount --bind "$conf" /etc/resolv.conf
        rm -f "$conf"
        # Another test'"'"'s X server that ends cannot remove the sockets of this one'"'"'s.
        mkdir -p /tmp/.X11-unix
        mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
        DIZOD_PRIVATE_NETWORK=1 exec "$@"' sh "$@"
fi
DIZOD_PRIVATE_NETWORK=0 exec "$@"
