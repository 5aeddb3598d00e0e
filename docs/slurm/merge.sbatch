#!/bin/bash
# Joins the part files that parts.sbatch's tasks wrote into the output one process would
# write (recording.mxf.dim/.ima for the average, recording.mxf.avi for an AVI file), and
# removes them. Submit it to run once every task has succeeded:
#   sbatch --chdir=/shared/out --dependency=afterok:JOBID --kill-on-invalid-dep=yes merge.sbatch
#SBATCH --job-name=molvane-merge
#SBATCH --output=molvane-merge-%j.log
set -eu
out=/shared/out # EDIT: the output folder of parts.sbatch
# EDIT: the video's file name, as the part files begin.
exec molvane-cli merge --out "$out" -- "$out"/recording.mxf.*.part
