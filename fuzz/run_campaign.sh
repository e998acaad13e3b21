#!/usr/bin/env bash
# Runs both fuzz targets (as fuzz/build.sh built them) side by side, one process each, for
# SECONDS each, and prints what each did: execs, coverage (cov, ft) and the findings it saved.
# Builds nothing. A finding does not end a run (fork mode, one job): every one is saved.
# Exits 0 when neither target found anything, 1 when one did (each finding named by its path),
# 2 when a target did not run.
#
#   fuzz/run_campaign.sh BUILD_DIR SECONDS PDB_CORPUS IMPORT_CORPUS [FINDINGS_DIR]
#
# The corpus dirs are read as seeds and left unchanged; what the runs add goes into
# FINDINGS_DIR/corpus-{pdb,import} (FINDINGS_DIR defaults to ./fuzz-findings), the findings into
# FINDINGS_DIR/{pdb,import}-{crash,leak,timeout,oom}-*, the logs into FINDINGS_DIR/{pdb,import}.log.
# Seeds: fuzz/make_corpus.py BUILD_DIR CORPUS_DIR makes CORPUS_DIR/{pdb,import}.
set -uo pipefail
build=${1:?usage: fuzz/run_campaign.sh BUILD_DIR SECONDS PDB_CORPUS IMPORT_CORPUS [FINDINGS_DIR]}
seconds=${2:?seconds}
pdb_corpus=${3:?corpus for pdb_fuzzer}
import_corpus=${4:?corpus for import_fuzzer}
out=${5:-fuzz-findings}
mkdir -p "$out/corpus-pdb" "$out/corpus-import"
flags=(-max_len=262144 -timeout=10 -rss_limit_mb=2048 -max_total_time="$seconds" -print_final_stats=1
       -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

run() {  # NAME BINARY CORPUS
  (cd "$out" && "$2" "${flags[@]}" -artifact_prefix="$1-" "corpus-$1" "$3") > "$out/$1.log" 2>&1
}
pdb_corpus=$(cd "$pdb_corpus" && pwd)
import_corpus=$(cd "$import_corpus" && pwd)
run pdb "$(cd "$build" && pwd)/bin/pdb_fuzzer" "$pdb_corpus" &
ASAN_OPTIONS=${ASAN_OPTIONS:-allow_user_segv_handler=1} \
  run import "$(cd "$build" && pwd)/import-fuzz/bin/import_fuzzer" "$import_corpus" &
wait

status=0
for name in pdb import; do
  log=$out/$name.log
  # fork mode's last progress line: "#EXECS: cov: N ft: N corp: ..."
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1)
  if [[ -z $last ]]; then
    echo "$name: did not run (see $log)"
    status=2
    continue
  fi
  echo "$name: execs ${last%%:*} $(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last")" | tr -d '#'
  found=$(ls "$out" | grep -E "^$name-(crash|leak|timeout|oom)-" || true)
  if [[ -n $found ]]; then
    echo "  findings:"
    corpus=$pdb_corpus; [[ $name == import ]] && corpus=$import_corpus
    for f in $found; do  # a seed that fails is named
      seed=$(cd "$corpus" && sha1sum -- * 2>/dev/null | awk -v h="${f##*-}" '$1 == h {print $2; exit}')
      echo "    $(cd "$out" && pwd)/$f${seed:+ (the seed $seed)}"
    done
    [[ $status == 0 ]] && status=1
  else
    echo "  no finding"
  fi
done
exit $status
