#!/usr/bin/env bash
# Runs one command against a private RabbitMQ node made for it and removed after it:
#
#   with_rabbitmq.sh COMMAND [ARG...]
#
# The command sees STAMPWRIGHT_AMQP_URL (amqp://guest:guest@127.0.0.1:PORT, without an address)
# and STAMPWRIGHT_RABBITMQ_NODE (the node's directory, for a test that stops and restarts it or
# adds users with rabbitmq_node.sh). Its exit status is the wrapper's. When RabbitMQ cannot run
# here the wrapper says why and exits 77 (the test is skipped), except under CI, where it fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
(($# >= 1)) || { echo "usage: with_rabbitmq.sh COMMAND [ARG...]" >&2; exit 2; }

node=$(mktemp -d "${TMPDIR:-/tmp}/stampwright-rabbitmq-XXXXXX")
cleanup() {
  bash "$here/rabbitmq_node.sh" stop "$node" || true
  rm -rf "$node"
}
trap cleanup EXIT

status=0
bash "$here/rabbitmq_node.sh" start "$node" || status=$?
if ((status != 0)); then
  if ((status == 77)) && [[ -z ${CI:-} ]]; then
    echo "with_rabbitmq: RabbitMQ is not available here; skipping" >&2
    exit 77
  fi
  echo "with_rabbitmq: could not start a RabbitMQ node" >&2
  exit 1
fi

set -a
# shellcheck disable=SC1091
source "$node/env"
set +a
export STAMPWRIGHT_RABBITMQ_NODE=$node

status=0
"$@" || status=$?
exit "$status"
