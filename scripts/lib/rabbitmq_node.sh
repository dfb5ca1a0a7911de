#!/usr/bin/env bash
# A private RabbitMQ node in a scratch directory, for the tests and benchmarks of the MES
# publisher. Everything it writes stays under DIR (database, logs, cookie, configuration); it
# listens on 127.0.0.1 only, on free ports of its own (AMQP, Erlang distribution and its own
# Erlang port mapper), with the AMQP 1.0 plugin enabled. The system's node, its files and its
# port mapper are never touched.
#
#   rabbitmq_node.sh start DIR   starts the node (the same ports on a restart); writes DIR/env,
#                                lines of STAMPWRIGHT_AMQP_PORT=, STAMPWRIGHT_AMQP_URL= to source
#   rabbitmq_node.sh stop DIR    stops the node and its port mapper; the data stay, so a later
#                                start brings the same node back with its durable queues
#   rabbitmq_node.sh ctl DIR ARG...  runs rabbitmqctl ARG... against the node (add_user, ...)
#
# Exit status: 0 done, 77 RabbitMQ cannot run here (no server package), 1 anything else. Every
# wait is bounded.
set -euo pipefail

usage() {
  echo "usage: rabbitmq_node.sh start|stop DIR | ctl DIR ARG..." >&2
  exit 2
}

(($# >= 2)) || usage
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
sbin=/usr/lib/rabbitmq/bin

[[ -x $sbin/rabbitmq-server && -x $sbin/rabbitmqctl ]] || {
  echo "rabbitmq_node: no RabbitMQ under $sbin (package rabbitmq-server)" >&2
  exit 77
}

free_port() {
  local port _
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 25000))
    # The distribution port is the AMQP port + 20000 unless set; we set it, but keep the pair
    # clear of each other and of anything listening.
    if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

setting() { sed -n "s/^$1=//p" "$dir/env" 2>/dev/null || true; }

# The environment every RabbitMQ script of this node runs with: nothing from /etc/rabbitmq,
# nothing in the system's directories, nothing on the system's port mapper.
node_env() {
  export HOME=$dir/home
  export RABBITMQ_NODENAME=$(setting STAMPWRIGHT_AMQP_NODE)
  export RABBITMQ_USE_LONGNAME=false
  export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
  export RABBITMQ_NODE_PORT=$(setting STAMPWRIGHT_AMQP_PORT)
  export RABBITMQ_DIST_PORT=$(setting STAMPWRIGHT_AMQP_DIST_PORT)
  export ERL_EPMD_PORT=$(setting STAMPWRIGHT_AMQP_EPMD_PORT)
  export ERL_EPMD_ADDRESS=127.0.0.1
  export RABBITMQ_CONF_ENV_FILE=$dir/rabbitmq-env.conf
  export RABBITMQ_CONFIG_FILE=$dir/rabbitmq.conf
  export RABBITMQ_ADVANCED_CONFIG_FILE=$dir/advanced.config
  export RABBITMQ_ENABLED_PLUGINS_FILE=$dir/enabled_plugins
  export RABBITMQ_MNESIA_BASE=$dir/mnesia
  export RABBITMQ_LOG_BASE=$dir/log
  export RABBITMQ_PID_FILE=$dir/rabbitmq.pid
  export RABBITMQ_PLUGINS_EXPAND_DIR=$dir/plugins-expand
  export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
  export RABBITMQ_CTL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
}

configure() {
  mkdir -p "$dir/home" "$dir/mnesia" "$dir/log"
  chmod 0700 "$dir/home"
  local amqp dist epmd
  amqp=$(free_port) && dist=$(free_port) && epmd=$(free_port) || {
    echo "rabbitmq_node: no free port" >&2
    exit 1
  }
  printf 'STAMPWRIGHT_AMQP_NODE=stampwright-%s@localhost\nSTAMPWRIGHT_AMQP_PORT=%s\nSTAMPWRIGHT_AMQP_DIST_PORT=%s\nSTAMPWRIGHT_AMQP_EPMD_PORT=%s\nSTAMPWRIGHT_AMQP_URL=amqp://guest:guest@127.0.0.1:%s\n' \
    "$amqp" "$amqp" "$dist" "$epmd" "$amqp" >"$dir/env"
  : >"$dir/rabbitmq-env.conf"
  echo "[]." >"$dir/advanced.config"
  echo "[rabbitmq_amqp1_0]." >"$dir/enabled_plugins"
  # guest may log in from loopback only (the default), and an AMQP 1.0 client without a login
  # is refused rather than taken for guest, so a wrong password is seen as one.
  cat >"$dir/rabbitmq.conf" <<EOF
listeners.tcp.default = 127.0.0.1:$amqp
loopback_users.guest = true
amqp1_0.default_user = none
log.file.level = info
log.console = false
EOF
}

running() {
  local pid
  pid=$(cat "$dir/rabbitmq.pid" 2>/dev/null || true)
  # This node's VM, by its private home, and not a process that took over a stale PID.
  [[ -n $pid ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "-home $dir/home "
}

start() {
  [[ -f $dir/env ]] || configure
  node_env
  running && return 0
  "$sbin/rabbitmq-server" >"$dir/log/console.log" 2>&1 &
  local _
  # Up when the node answers and its AMQP port listens; a first start takes a few seconds.
  for _ in $(seq 1 120); do
    if ss -Hltn "sport = :$RABBITMQ_NODE_PORT" 2>/dev/null | grep -q . &&
      timeout 20 "$sbin/rabbitmqctl" --quiet await_startup --timeout 10 >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.5
  done
  echo "rabbitmq_node: the node did not start" >&2
  tail -n 20 "$dir/log/console.log" >&2 2>/dev/null || true
  stop
  exit 1
}

stop_epmd() {
  # The port mapper the node started on our private port, and no other. It refuses to go while
  # a node (the one stopping, a command-line tool's) is still registered: asked again for a while.
  local _ pid
  for _ in $(seq 1 50); do
    timeout 5 epmd -port "$ERL_EPMD_PORT" -names >/dev/null 2>&1 || return 0
    timeout 5 epmd -port "$ERL_EPMD_PORT" -kill >/dev/null 2>&1 || true
    sleep 0.1
  done
  # Still there: the process listening on our port, if its environment names our home.
  pid=$(ss -Hltnp "sport = :$ERL_EPMD_PORT" 2>/dev/null | sed -n 's/.*"epmd",pid=\([0-9]*\).*/\1/p' | head -n 1)
  if [[ -n $pid ]] && tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF -- "HOME=$dir/home"; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

stop() {
  [[ -f $dir/env ]] || return 0
  node_env
  local pid _
  pid=$(cat "$dir/rabbitmq.pid" 2>/dev/null || true)
  if running; then
    timeout 40 "$sbin/rabbitmqctl" --quiet shutdown --timeout 30 >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do
      running || break
      sleep 0.1
    done
    if running; then
      kill -KILL "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do
        running || break
        sleep 0.1
      done
    fi
  fi
  stop_epmd
  if running; then
    echo "rabbitmq_node: node $pid did not end" >&2
    exit 1
  fi
}

ctl() {
  [[ -f $dir/env ]] || { echo "rabbitmq_node: no node in $dir" >&2; exit 1; }
  node_env
  timeout 60 "$sbin/rabbitmqctl" --quiet "$@"
}

case $action in
  start) (($# == 2)) || usage; start ;;
  stop) (($# == 2)) || usage; stop ;;
  ctl) shift 2; ctl "$@" ;;
  *) usage ;;
esac
