#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Runs a command and prints, besides its wall time, the time each of its threads spent on a
# processor (Linux's /proc/PID/task/TID/schedstat, read every 5 ms until the command ends):
# on a loaded machine the wall time says how much of the processors the command was given,
# and the busiest thread's time is the least wall time free processors would take.
#   bench/busiest_thread.py COMMAND [ARGUMENTS...]
import os, subprocess, sys, time

start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
seen = {}
while child.poll() is None:
    try:
        for tid in os.listdir(f"/proc/{child.pid}/task"):
            with open(f"/proc/{child.pid}/task/{tid}/schedstat") as f:
                seen[tid] = int(f.read().split()[0]) * 1e-9
    except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
        pass
    time.sleep(0.005)
wall = time.monotonic() - start
times = sorted(seen.values(), reverse=True)
print(f"wall {wall:.2f} s, threads {len(times)}, busiest {times[0]:.2f} s, all "
      f"{sum(times):.2f} s ({', '.join(f'{t:.2f}' for t in times)}); status {child.returncode}")
