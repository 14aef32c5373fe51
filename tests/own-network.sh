#!/bin/sh
# Runs a command in a network namespace of its own, with only the loopback
# interface, brought up: the fixed ports 9000 and 6661 are free there
# whatever runs beside it, so the tests that serve on them need not take
# turns. Needs the right to make a network namespace (root).
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
