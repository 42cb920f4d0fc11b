#!/bin/sh
# Installs the Debian packages that building and testing quillex need, when missing.
# As root it runs apt-get; otherwise it names what is missing and stops.
# survminer, broom, riskRegression and pec are Suggests: the tests of the tools run on them;
# KMsurv holds the interval-censored data (bcdeter) the tests of qx_surv fit; knitr, rmarkdown,
# pandoc and pkgdown build the README, the vignettes and the site, and qpdf is what
# R CMD check --as-cran uses on the vignettes' output.
pkgs="r-base-dev r-cran-survival r-cran-testthat r-cran-numderiv r-cran-survminer r-cran-broom r-cran-riskregression r-cran-pec r-cran-kmsurv r-cran-knitr r-cran-rmarkdown pandoc r-cran-pkgdown qpdf $EXTRA_PKGS"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq $missing >/dev/null || { echo "setup: apt-get install$missing failed" >&2; exit 1; }
else
  echo "setup: missing Debian packages:$missing" >&2
  echo "setup: install them with: sudo apt-get install$missing" >&2
  exit 1
fi
