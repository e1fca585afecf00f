#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One run of a manifest per Slurm array task: task K runs line K of MANIFEST, split and
# checked by marovin-batch itself (the same splitting and the same clash checks as
# --jobs), so this script parses nothing. Submit from the folder the manifest's relative
# file names are relative to (Slurm starts each task there):
#
#   sbatch --array=1-$(wc -l < runs.txt)%50 scripts/slurm-array.sh runs.txt
#
# A blank or comment line is a task that runs nothing and succeeds. The task's exit status
# is the run's (0 success, 1 files, 2 usage, 3 not converged, 130 stopped by scancel).
# MAROVIN_BATCH names the program when it is not on PATH.
#SBATCH --job-name=marovin
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:30:00
#SBATCH --output=marovin-%A_%a.out
set -euo pipefail
manifest=${1:?usage: sbatch --array=1-N slurm-array.sh MANIFEST}
line=${SLURM_ARRAY_TASK_ID:?not a Slurm array task: SLURM_ARRAY_TASK_ID is not set}
exec "${MAROVIN_BATCH:-marovin-batch}" --jobs "$manifest" --line "$line"
