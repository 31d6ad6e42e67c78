#!/bin/sh
# A one-node Slurm on localhost for the sweep tests and for trying the Slurm
# runner: munged, slurmctld and slurmd, configured in DIR. Needs root and
# Debian's slurm-wlm and munge. Clients find it with SLURM_CONF=DIR/slurm.conf.
#
#   scripts/slurm_one_node.sh start DIR   # waits until the node is idle
#   scripts/slurm_one_node.sh stop DIR    # stops what start started
set -eu

command=${1:?usage: slurm_one_node.sh start|stop DIR}
dir=${2:?usage: slurm_one_node.sh start|stop DIR}

stop_pidfile() {
  if [ -f "$1" ]; then
    pid=$(cat "$1")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$1"
  fi
}

case "$command" in
stop)
  # Jobs first, so no job step outlives its cluster.
  if [ -f "$dir/slurmctld.pid" ]; then
    SLURM_CONF="$dir/slurm.conf" scancel --partition=debug 2>/dev/null || true
    i=0
    while [ -n "$(SLURM_CONF="$dir/slurm.conf" squeue -h -o %i 2>/dev/null)" ] && [ $i -lt 100 ]; do
      sleep 0.1
      i=$((i + 1))
    done
  fi
  stop_pidfile "$dir/slurmd.pid"
  stop_pidfile "$dir/slurmctld.pid"
  stop_pidfile "$dir/munge/munged.pid"
  exit 0
  ;;
start) ;;
*) echo "usage: slurm_one_node.sh start|stop DIR" >&2; exit 2 ;;
esac

for tool in munged slurmctld slurmd sinfo; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 || { echo "slurm_one_node: $tool not found" >&2; exit 1; }
done

mkdir -p "$dir/state" "$dir/spool"
chown -R slurm:slurm "$dir"
chmod 755 "$dir"

# munged: one per machine; started here only when none answers.
if ! munge -n </dev/null >/dev/null 2>&1; then
  mkdir -p /run/munge
  chown munge:munge /run/munge
  mkdir -p "$dir/munge"
  chown munge:munge "$dir/munge"
  runuser -u munge -- munged --pid-file="$dir/munge/munged.pid" --force
  i=0
  until munge -n </dev/null >/dev/null 2>&1 || [ $i -gt 50 ]; do sleep 0.1; i=$((i + 1)); done
fi

memory_mb=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
cat >"$dir/slurm.conf" <<CONF
ClusterName=morvane
SlurmctldHost=localhost
SlurmUser=slurm
AuthType=auth/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SchedulerType=sched/builtin
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
NodeName=localhost CPUs=$(nproc) RealMemory=$memory_mb State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
chown slurm:slurm "$dir/slurm.conf"

export SLURM_CONF="$dir/slurm.conf"
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
i=0
until sinfo -h -o %T 2>/dev/null | grep -q '^idle'; do
  i=$((i + 1))
  if [ $i -gt 150 ]; then
    echo "slurm_one_node: the node did not become idle; logs in $dir" >&2
    exit 1
  fi
  sleep 0.2
done
