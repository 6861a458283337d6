#!/usr/bin/env python3
"""Statistics of rendered images for the benchmarks, on their linear RGB
(read through oiiotool; needs python3-numpy and python3-tifffile):

  bench/image_stats.py energy RAW DENOISED REFERENCE [RAW_OTHER_SEED]
      the denoised image's energy against the raw one's: the ratio of the
      means and, with an image of the same samples and another seed, the
      raw mean's standard error; then the same ratio over bands of pixels
      by the reference's luminance percentiles (0-50, 50-90, 90-99, 99-100),
      with the standard error of each band's ratio from the pixels'
      differences; then each band of the denoised and the raw image (and
      of the other seed's) over the reference's, with the raw band's
      standard error.
  bench/image_stats.py mean IMAGE BASE [IMAGE_OTHER_SEED]
      IMAGE's mean luminance over BASE's, with the standard error of
      IMAGE's mean from the other seed's image (else from the pixels'
      differences to BASE).
  bench/image_stats.py seeds REFERENCE IMAGE...
      the mean luminance of each image (renders of other seeds) over the
      reference's, their mean and its standard error over the images, and
      how many of those standard errors it lies from 1.
  bench/image_stats.py pairs TRY_A BASE_A TRY_B BASE_B [TRY_A BASE_A ...]
      groups of four renders of one size, seeds A and B, of a setting (TRY)
      and its reference (BASE): each TRY render's mean luminance over the
      mean of its size's two BASE renders, with the standard error from
      the seeds' differences of each kind, pooled over the groups; then
      the mean of those ratios and its standard error.
  bench/image_stats.py displayed REFERENCE_A REFERENCE_B IMAGE...
      each image's RMS error as the display encodes it (the sRGB encoding
      of its linear RGB, which above white goes on rising; exposure 1 and
      no tone curve) against REFERENCE_A, with the reference's own squared
      error, half the mean squared difference of the two references, taken
      out: the error that adaptive sampling's threshold is judged in.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile


def load(path):
    fd, tmp = tempfile.mkstemp(suffix=".tif")
    os.close(fd)
    try:
        subprocess.run(["oiiotool", path, "--ch", "R,G,B", "-d", "float", "--compression", "none", "-o", tmp],
                       check=True)
        return tifffile.imread(tmp).astype(np.float64)
    finally:
        os.unlink(tmp)


def luminance(a):
    return 0.2126 * a[..., 0] + 0.7152 * a[..., 1] + 0.0722 * a[..., 2]


def mean_error(a, b):
    """The standard error of the mean of an image whose noise is that of
    a - b (two renders of other seeds): half their squared difference per
    pixel, pixels taken as independent."""
    d = a - b
    return np.sqrt((d * d).mean() / 2.0 / d.size)


def energy(raw_path, denoised_path, reference_path, other_path=None):
    raw, denoised, reference = (luminance(load(p)) for p in (raw_path, denoised_path, reference_path))
    ratio = denoised.mean() / raw.mean()
    line = "mean: denoised / raw %.5f" % ratio
    if other_path:
        se = mean_error(raw, luminance(load(other_path))) / raw.mean()
        line += ", raw's standard error %.5f (%.1f of them)" % (se, abs(ratio - 1.0) / se)
    print(line)
    edges = [0, 50, 90, 99, 100]
    # By rank, so that pixels of one value (a plain background) fall into one band only.
    order = np.argsort(reference, axis=None, kind="stable")
    rank = np.empty(order.size, dtype=np.int64)
    rank[order] = np.arange(order.size)
    rank = rank.reshape(reference.shape)
    bands = []
    for lo, hi in zip(edges, edges[1:]):
        pixels = (rank >= lo * rank.size // 100) & (rank < hi * rank.size // 100)
        r, d = raw[pixels], denoised[pixels]
        se = (d - r).std() / np.sqrt(pixels.sum()) / r.mean()
        bands.append("%d-%d %+.2f%% (%.2f)" % (lo, hi, 100.0 * (d.mean() / r.mean() - 1.0), 100.0 * se))
    print("bands by the reference's percentiles, denoised / raw - 1 (standard error): " + ", ".join(bands))
    # Against the reference itself: the raw image's own band is off by its
    # noise (a bright band at a few samples by a percent or more), which the
    # ratio above counts against the denoiser.
    other = luminance(load(other_path)) if other_path else None
    bands = []
    for lo, hi in zip(edges, edges[1:]):
        pixels = (rank >= lo * rank.size // 100) & (rank < hi * rank.size // 100)
        m = reference[pixels].mean()
        band = "%d-%d denoised %+.2f%%, raw %+.2f%%" % (lo, hi, 100.0 * (denoised[pixels].mean() / m - 1.0),
                                                      100.0 * (raw[pixels].mean() / m - 1.0))
        if other is not None:
            se = mean_error(raw[pixels], other[pixels]) / m
            band += " (standard error %.2f%%), other seed's raw %+.2f%%" % (100.0 * se,
                                                                            100.0 * (other[pixels].mean() / m - 1.0))
        bands.append(band)
    print("bands over the reference, image / reference - 1: " + "; ".join(bands))


def mean(image_path, base_path, other_path=None):
    image, base = luminance(load(image_path)), luminance(load(base_path))
    ratio = image.mean() / base.mean()
    if other_path:
        se = mean_error(image, luminance(load(other_path))) / base.mean()
    else:
        d = image - base
        se = d.std() / np.sqrt(d.size) / base.mean()
    print("mean: %.5f of the base, standard error %.5f (%.1f of them)" % (ratio, se, abs(ratio - 1.0) / se))


def seeds(reference_path, image_paths):
    reference = luminance(load(reference_path)).mean()
    ratios = np.array([luminance(load(p)).mean() / reference for p in image_paths])
    m = ratios.mean()
    se = ratios.std(ddof=1) / np.sqrt(len(ratios)) if len(ratios) > 1 else float("nan")
    print("means over the reference: " + " ".join("%.5f" % r for r in ratios) +
          "; their mean %.5f, standard error %.5f (%.1f of them from 1)" % (m, se, abs(m - 1.0) / se))


def pairs(paths):
    means = [luminance(load(p)).mean() for p in paths]
    groups = [means[i:i + 4] for i in range(0, len(means) - 3, 4)]
    # Relative variances of one render's mean, from each kind's two seeds.
    var_try = np.mean([((g[0] - g[2]) / (g[1] + g[3]) * 2) ** 2 / 2 for g in groups])
    var_base = np.mean([((g[1] - g[3]) / (g[1] + g[3]) * 2) ** 2 / 2 for g in groups])
    se = np.sqrt(var_try + var_base / 2)
    ratios = []
    for k, g in enumerate(groups):
        reference = (g[1] + g[3]) / 2
        for seed, m in (("A", g[0]), ("B", g[2])):
            ratios.append(m / reference)
            print("size %d seed %s: mean over the reference %.5f, %+.2f standard errors (%.5f)" %
                  (k + 1, seed, m / reference, (m / reference - 1) / se, se))
    m = np.mean(ratios)
    # Two renders of one size share their reference.
    se_all = np.sqrt(var_try / len(ratios) + var_base / 2 / len(groups))
    print("all: mean over the references %.5f, standard error %.5f (%.1f of them from 1)" %
          (m, se_all, abs(m - 1) / se_all))


def srgb(a):
    a = np.maximum(a, 0.0)
    return np.where(a <= 0.0031308, 12.92 * a, 1.055 * np.power(a, 1.0 / 2.4) - 0.055)


def displayed(reference_a_path, reference_b_path, image_paths):
    a, b = srgb(load(reference_a_path)), srgb(load(reference_b_path))
    noise = ((a - b) ** 2).mean() / 2.0
    print(" ".join("%.6f" % np.sqrt(max(((srgb(load(p)) - a) ** 2).mean() - noise, 0.0)) for p in image_paths))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command == "energy" and len(args) in (3, 4):
        energy(*args)
    elif command == "mean" and len(args) in (2, 3):
        mean(*args)
    elif command == "pairs" and len(args) >= 4 and len(args) % 4 == 0:
        pairs(args)
    elif command == "displayed" and len(args) >= 3:
        displayed(args[0], args[1], args[2:])
    elif command == "seeds" and len(args) >= 2:
        seeds(args[0], args[1:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
