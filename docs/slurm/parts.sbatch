#!/bin/bash
# One long video converted in parts by a Slurm job array, one task a part; merge.sbatch
# joins the parts afterwards. `molvane-cli submit` writes and submits scripts like this
# one for you; this template is for adapting by hand.
#
# 1. Set the three lines marked EDIT: the video and the output folder must be on a
#    folder every node sees, and molvane-cli must be installed on every node.
# 2. Set --array to 0-(number of parts - 1).
# 3. Submit from anywhere, the logs going to the output folder:
#      sbatch --chdir=/shared/out parts.sbatch
#    then the merge, after every task has succeeded:
#      sbatch --chdir=/shared/out --dependency=afterok:JOBID --kill-on-invalid-dep=yes merge.sbatch
#SBATCH --job-name=molvane-average
#SBATCH --array=0-3
#SBATCH --output=molvane-%A_%a.log
set -eu
video=/shared/videos/recording.mxf # EDIT: the video
out=/shared/out                    # EDIT: the output folder
# EDIT: the ranges `molvane-cli plan "$video" --parts 4` prints, FIRST-LAST each.
parts=(0-22499 22500-44999 45000-67499 67500-89999)
exec molvane-cli average --part "${parts[$SLURM_ARRAY_TASK_ID]}" --out "$out" -- "$video"
