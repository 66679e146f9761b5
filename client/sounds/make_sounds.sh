#!/usr/bin/env bash
# Makes the client's four short wave files in the given directory with sox.
set -euo pipefail
out=${1:?usage: make_sounds.sh DIR}
mkdir -p "$out"
fmt=(-r 22050 -c 1 -b 16)
sox -n "${fmt[@]}" "$out/DING.WAV" synth 0.35 sine 1320 fade q 0.005 0.35 0.3 vol 0.6
sox -n "${fmt[@]}" "$out/MULTI.WAV" synth 0.12 sine 1046 synth 0.12 sine 1318 : \
    synth 0.12 sine 1568 : synth 0.25 sine 2093 fade q 0.005 0.25 0.2 vol 0.6
sox -n "${fmt[@]}" "$out/BUZZ.WAV" synth 0.5 square 110 vol 0.35
sox -n "${fmt[@]}" "$out/BNKRPT.WAV" synth 0.9 sawtooth 440:110 fade q 0.01 0.9 0.3 vol 0.45
