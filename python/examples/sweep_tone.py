#!/usr/bin/env python3
"""Sweeps the stand-in instrument's tone and prints the THD against frequency.

The stand-in plays a 2 V tone with a 1 % second harmonic on channel 1; each step
starts it with the next frequency, takes one block as the dialog's Single Convert
does and prints the dialog's THD beside the distortion figures.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/sweep_tone.py --points 8
"""

import argparse

import numpy as np

import pelkor


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--from-hz", type=float, default=50.0, help="first frequency (Hz)")
    parser.add_argument("--to-hz", type=float, default=400.0, help="last frequency (Hz)")
    parser.add_argument("--points", type=int, default=8, help="frequencies in the sweep")
    parser.add_argument("--rate", type=int, default=1800, help="samples per second")
    parser.add_argument("--samples", type=int, default=1024, help="samples per block")
    args = parser.parse_args()
    if args.points < 1:
        parser.error(f"--points {args.points}: expected at least 1")

    print(f"{'tone Hz':>8} {'found Hz':>9} {'THD %':>8} {'THD+N %':>8} {'SINAD dB':>9}")
    for tone in np.linspace(args.from_hz, args.to_hz, args.points):
        signals = [f"1:sine:{tone:.3f}:2", f"1:sine:{2 * tone:.3f}:0.02", "1:noise:0.002"]
        with pelkor.Instrument(demo=True, signals=signals) as inst:
            block = inst.measure(rate=args.rate, samples=args.samples, channel=1, bits=10)
        r = block.result
        print(f"{tone:8.1f} {r.metrics.fundamental_hz:9.2f} {r.thd_peaks_percent:8.3f} "
              f"{r.metrics.thdn_percent:8.3f} {r.metrics.sinad_db:9.1f}")


if __name__ == "__main__":
    main()
