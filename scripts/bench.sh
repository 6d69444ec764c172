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

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE= >/dev/null
cmake --build build -j "$(nproc)" --target bench_midi bench_engine bench_app

export JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=offscreen
out=build/bench
mkdir -p "$out"
rm -f "$out"/figures-*.json "$out/results.json"

# Each program prints its own lines and writes its figures as JSON; one that
# fails still leaves the figures it could not measure, as misses.
programs=(midi/bench_midi engine/bench_engine app/bench_app)
failed=()
for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "=== $name ==="
  if ! "$out/$program" all --json "$out/figures-$name.json"; then
    failed+=("$name")
  fi
done

python3 - "$out/results.json" "${failed[@]}" <<'PY'
import json
import os
import sys

results_path, failed = sys.argv[1], sys.argv[2:]
out = os.path.dirname(results_path)
figures = []
for name in ("bench_midi", "bench_engine", "bench_app"):
    path = os.path.join(out, "figures-%s.json" % name)
    try:
        with open(path) as f:
            figures += json.load(f)
    except (OSError, ValueError) as e:
        print("bench.sh: no figures from %s (%s)" % (name, e), file=sys.stderr)
        failed.append(name)
with open(results_path, "w") as f:
    json.dump(figures, f, indent=2)
    f.write("\n")

def number(value):
    if value is None:
        return "-"
    return "%.0f" % value if abs(value) >= 100 else "%.1f" % value if abs(value) >= 10 else "%.2f" % value

print()
print("%-44s %10s  %-12s %10s  %s" % ("figure", "value", "unit", "target", ""))
for fig in figures:
    print("%-44s %10s  %-12s %10s  %s" % (fig["name"], number(fig["value"]), fig["unit"],
                                         "<= " + number(fig["target"]), "ok" if fig["ok"] else "MISSED"))
missed = [fig["name"] for fig in figures if not fig["ok"]]
print()
print("%d figures, %d missed their targets; written to %s" % (len(figures), len(missed), results_path))
if failed:
    print("failed to run: %s" % ", ".join(sorted(set(failed))))
sys.exit(1 if missed or failed else 0)
PY
