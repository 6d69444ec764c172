#!/usr/bin/env bash
# Builds the benchmarks in the optimised build (the one of scripts/run.sh and
# scripts/test.sh), runs them, prints every figure with its target and writes
# them to build/bench/results.json: a list of objects with name, value, unit,
# target (an upper bound) and ok. Exits non-zero when a figure misses its
# target or could not be measured. Installs missing Debian packages first.
#
#   scripts/bench.sh
#
# Times are wall times on this machine: a busy machine makes them longer.
set -euo pipefail
cd "$(dirname "$0")/.."

# The soaks: whole updates under load (lost runs), and version checks
# (crashes and hangs at exit). Each failed run's files are kept in $out/soak-runs.
soak_updates=20
soak_checks=100

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE= >/dev/null
cmake --build build -j "$(nproc)" --target bench_midi bench_engine bench_app bench_cli \
  bench_entry_to_restarted bench_least_host bench_soak bench_jobs

export JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=offscreen
out=build/bench
mkdir -p "$out"
# The soak's kept runs go beside the programs, never into a build directory of theirs.
kept=$out/soak-runs
rm -rf "$out"/figures-*.json "$out/results.json" "$kept"

# Each run prints its own lines and writes its figures as JSON; one that
# fails still leaves the figures it could not measure, as misses.
# A run: its name, then the program under $out and its arguments.
runs=(
  "bench_midi midi/bench_midi all"
  "bench_engine engine/bench_engine all"
  "bench_app app/bench_app all"
  "bench_cli cli/bench_cli all"
  "entry_to_restarted cli/bench_entry_to_restarted all"
  "least_host leasthost/bench_least_host all"
  "jobs cli/bench_jobs all"
  "soak_update soak/bench_soak update $soak_updates --keep $kept"
  "soak_check soak/bench_soak check $soak_checks --keep $kept"
)
names=()
failed=()
for run in "${runs[@]}"; do
  read -r name program arguments <<<"$run"
  names+=("$name")
  echo "=== $name ==="
  # shellcheck disable=SC2086 # the arguments are words
  if ! "$out/$program" $arguments --json "$out/figures-$name.json"; then
    failed+=("$name")
  fi
done

python3 - "$out/results.json" "${names[*]}" "${failed[@]}" <<'PY'
import json
import os
import sys

results_path, names, failed = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
out = os.path.dirname(results_path)

# Every figure here is a time, a ratio, a share, a size or a count: a missing
# or negative value is a benchmark that failed to measure, never a pass. The
# script judges each figure itself rather than trusting the program's "ok".
def verdict(fig):
    value, target = fig.get("value"), fig.get("target")
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "MISSING"
    if value < 0:
        return "NEGATIVE"
    if isinstance(target, bool) or not isinstance(target, (int, float)) or value > target or not fig.get("ok"):
        return "MISSED"
    return "ok"

def number(value, unit):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "-"
    if unit == "runs":
        return "%d" % value
    return "%.0f" % value if abs(value) >= 100 else "%.1f" % value if abs(value) >= 10 else "%.2f" % value

figures = []
for name in names:
    path = os.path.join(out, "figures-%s.json" % name)
    try:
        with open(path) as f:
            figures += json.load(f)
    except (OSError, ValueError) as e:
        print("bench.sh: no figures from %s (%s)" % (name, e), file=sys.stderr)
        failed.append(name)
verdicts = [verdict(fig) for fig in figures]
for fig, said in zip(figures, verdicts):
    fig["ok"] = said == "ok"
with open(results_path, "w") as f:
    json.dump(figures, f, indent=2)
    f.write("\n")

print()
print("%-44s %10s  %-12s %10s  %s" % ("figure", "value", "unit", "target", ""))
for fig, said in zip(figures, verdicts):
    print("%-44s %10s  %-12s %10s  %s" % (fig["name"], number(fig["value"], fig["unit"]), fig["unit"],
                                         "<= " + number(fig["target"], fig["unit"]), said))
missed = [fig["name"] for fig, said in zip(figures, verdicts) if said != "ok"]
print()
print("%d figures, %d missed their targets; written to %s" % (len(figures), len(missed), results_path))
if failed:
    print("failed to run: %s" % ", ".join(sorted(set(failed))))
sys.exit(1 if missed or failed else 0)
PY
