#!/usr/bin/env bash
# The README's Slurm recipe on a real cluster scheduler: a one-machine Slurm cluster (munged,
# slurmctld and slurmd from Debian's packages, each with its own socket, ports and state in a
# scratch folder) runs the example boards as a three-task array job of `boardsim batch --shard`;
# `boardsim batch --merge` over the tasks' JSON Lines must report every board once, with the same
# results and the same exit status as one local batch of them.
# Usage: slurm_array_batch.sh BOARDSIM BOARDS_DIR
# Exit status 77 (skipped) when not run as root: slurmd must start jobs as their owner.
set -euo pipefail
boardsim=$1 boards=$2
[ "$(id -u)" -eq 0 ] || { echo "slurm_array_batch: slurmd needs root; skipped"; exit 77; }
work=$(mktemp -d /tmp/boardsim-slurm.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pidfile in "$work"/run/*.pid; do [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "slurm_array_batch: $*" >&2
  tail -5 "$work"/log/*.log >&2 2>/dev/null || true
  exit 1
}
mkdir -p "$work"/{run,log,state,spool,out} && chmod 700 "$work"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# munge: a key of its own, and a socket the cluster's configuration names.
head -c 1024 /dev/urandom > "$work/munge.key" && chmod 400 "$work/munge.key"
munged --force --key-file="$work/munge.key" --socket="$work/run/munge.socket" --pid-file="$work/run/munged.pid" \
  --log-file="$work/log/munged.log" --seed-file="$work/run/munge.seed"
cat > "$work/slurm.conf" <<CONF
ClusterName=boardsim-test
SlurmctldHost=localhost
SlurmUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$work/run/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
ReturnToService=2
MpiDefault=none
NodeName=localhost CPUs=$(nproc) State=UNKNOWN
PartitionName=boards Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
slurmd -f "$SLURM_CONF" || fail "slurmd did not start"
for _ in $(seq 100); do sinfo -h -o %t 2>/dev/null | grep -q idle && break; sleep 0.2; done
sinfo -h -o %t | grep -q idle || fail "the node never became idle: $(sinfo 2>&1)"

# The README's array job: task K of 3 boots shard K/3; each task's JSON Lines into its own file.
job=$(sbatch --parsable --array=0-2 --output="$work/out/task-%a.jsonl" --error="$work/out/task-%a.err" \
  --wrap "$boardsim batch --json --shard \${SLURM_ARRAY_TASK_ID}/3 $boards")
for _ in $(seq 600); do squeue -h -j "$job" 2>/dev/null | grep -q . || break; sleep 0.2; done
! squeue -h -j "$job" 2>/dev/null | grep -q . || fail "the array job $job did not finish in 120 s"
tasks=("$work"/out/task-*.jsonl)
[ "${#tasks[@]}" -eq 3 ] || fail "expected 3 task outputs, found ${#tasks[@]}"

status=0
"$boardsim" batch --merge --json "${tasks[@]}" > "$work/merged.jsonl" || status=$?
local_status=0
"$boardsim" batch --json "$boards" > "$work/local.jsonl" 2>/dev/null || local_status=$?
[ "$status" -eq "$local_status" ] || fail "the merged batch exits $status, one local batch $local_status"
python3 - "$work/merged.jsonl" "$work/local.jsonl" <<'PY'
import json, sys
def load(path):
    lines = [json.loads(line) for line in open(path) if line.strip()]
    boards = [(l["file"], l["board"], l["result"], l["exit_status"], l.get("modelled_us")) for l in lines if "file" in l]
    summary = [l["summary"] for l in lines if "summary" in l]
    return boards, summary
merged, merged_summary = load(sys.argv[1])
local, local_summary = load(sys.argv[2])
problems = []
if len(merged) != len({board[0] for board in merged}):
    problems.append("a board is reported twice")
if sorted(merged) != sorted(local):
    problems.append(f"the boards differ: merged {sorted(merged)}, local {sorted(local)}")
if merged != sorted(merged):
    problems.append("the merged boards are not sorted by file")
keys = ("boards", "by_result", "exit_status")
if [{k: s[k] for k in keys} for s in merged_summary] != [{k: s[k] for k in keys} for s in local_summary]:
    problems.append(f"the summaries differ: merged {merged_summary}, local {local_summary}")
for problem in problems:
    print(f"slurm_array_batch: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "slurm_array_batch: $(wc -l < "$work/merged.jsonl") lines merged from 3 Slurm tasks, as one local batch; exit status $status"
