# Sourced by scripts/setup.sh and test.sh: the wall and CPU time of each stage of a run, and their table.
# The stages go to the file DROVENMARK_STAGE_LOG names (.ci/run gives set-up and tests one file, so that the
# table at the end of the tests shows the whole run); without it each script keeps its own.

OWN_STAGE_LOG=0
if [ -z "${DROVENMARK_STAGE_LOG:-}" ]; then
    DROVENMARK_STAGE_LOG="$(mktemp)"
    OWN_STAGE_LOG=1
fi
if [ ! -s "$DROVENMARK_STAGE_LOG" ]; then
    printf 'start\t%s\n' "$(date +%s.%N)" > "$DROVENMARK_STAGE_LOG"
fi

# Sets CHILDREN_CPU to the user and system time of this shell's finished child processes (and theirs), in
# seconds. `times` runs in this shell: in a subshell, as in $(...), it would count only the subshell's children.
read_children_cpu()
{
    local file="$DROVENMARK_STAGE_LOG.times.$BASHPID"
    times > "$file"
    CHILDREN_CPU="$(awk 'NR == 2 {
        split($1, u, /[ms]/); split($2, s, /[ms]/)
        printf "%.1f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2]
    }' "$file")"
    rm -f "$file"
}

# stage <name> <command...>: runs the command as one stage of the table, announced as "== <STAGE_PREFIX>: <name>".
# A failing command ends the script (set -e); the table printed on exit marks the stage as failed.
STAGE_PREFIX="${STAGE_PREFIX:-tests}"
stage()
{
    local name="$1"
    shift
    echo "== $STAGE_PREFIX: $name"
    local start cpu
    start="$(date +%s.%N)"
    read_children_cpu
    cpu="$CHILDREN_CPU"
    printf 'running\t%s: %s\n' "$STAGE_PREFIX" "$name" >> "$DROVENMARK_STAGE_LOG"
    "$@"
    read_children_cpu
    awk -v name="$STAGE_PREFIX: $name" -v start="$start" -v end="$(date +%s.%N)" -v cpu0="$cpu" -v cpu1="$CHILDREN_CPU" \
        'BEGIN { printf "stage\t%s\t%.0f\t%.0f\n", name, end - start, cpu1 - cpu0 }' >> "$DROVENMARK_STAGE_LOG"
}

# Prints the stages run so far: wall seconds, CPU seconds (user and system time of its processes; on a busy
# machine it grows much less than the wall time does), and the run's total wall time from its first stage.
print_stage_table()
{
    awk -F '\t' -v now="$(date +%s.%N)" '
        $1 == "start" { start = $2 }
        $1 == "running" { running[$2] = 1 }
        $1 == "stage" { delete running[$2]; names[++n] = $2; wall[n] = $3; cpu[n] = $4; total_cpu += $4 }
        END {
            print ""
            print "== stage times (seconds; CPU: user and system time of the stage'"'"'s processes)"
            printf "%-58s %6s %6s\n", "stage", "wall", "CPU"
            for(i = 1; i <= n; ++i)
                printf "%-58s %6d %6d\n", names[i], wall[i], cpu[i]
            for(name in running)
                printf "%-58s %6s %6s\n", name, "failed", ""
            printf "%-58s %6d %6d\n", "total", now - start, total_cpu
        }' "$DROVENMARK_STAGE_LOG"
}

# On exit: the table (always, or only where this script keeps its own stage file), then that file removed.
end_stages()
{
    local always="$1"
    if [ "$always" = always ] || [ "$OWN_STAGE_LOG" -eq 1 ]; then
        print_stage_table
    fi
    if [ "$OWN_STAGE_LOG" -eq 1 ]; then
        rm -f "$DROVENMARK_STAGE_LOG"
    fi
}
