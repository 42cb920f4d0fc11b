# Build, test and demonstrate quillex from its checkout.
# The package is copied to $(BUILD) and installed into $(LIB), both inside the checkout by
# default, so several builds (other BUILD/LIB pairs) can run side by side.
R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= $(CURDIR)/.build
LIB     ?= $(CURDIR)/.lib
PEERS   ?= $(CURDIR)/bench/peers
FILTER  ?=
PKGFILES = DESCRIPTION NAMESPACE R src inst man tests
# Test files the plain-kernel run of make test leaves out (no arithmetic of their own to check)
PLAIN_EXCLUDE ?= ^pkg-(endurance|errors|hostile|interrupt|unload)$$

.PHONY: setup install layers test test-plain test-clang warnings cross demo check bench valgrind \
        sanitize clean readme readme-check site site-check

setup:
	@sh tools/setup.sh

install: setup
	@mkdir -p $(LIB) && sh tools/copy_package.sh $(BUILD) $(PKGFILES)
	@MAKEFLAGS=-j2 $(R) CMD INSTALL --no-docs --no-multiarch -l $(LIB) $(BUILD)/quillex >$(BUILD)/install.log 2>&1 \
	  || { cat $(BUILD)/install.log; exit 1; }
	@echo "installed quillex into $(LIB)"

# The folders of src/ include one way only (tools/layers.sh holds their order).
layers:
	@sh tools/layers.sh

# The layer check, the suite, then its numerical tests again against the plain build of the four-lane kernels
# (FILTER, when given, selects the files of both runs).
test: layers install
	R_LIBS=$(LIB) QX_FILTER='$(FILTER)' $(RSCRIPT) tools/run_tests.R
	@$(MAKE) --no-print-directory test-plain

# The suite against a copy built with the plain kernels alone (-DQX_PLAIN_KERNELS), as they run
# on a processor without AVX2 and FMA; by default all but the files PLAIN_EXCLUDE matches.
test-plain: setup
	@sh tools/variant.sh plain $(BUILD)/plain '$(FILTER)' '$(if $(FILTER),,$(PLAIN_EXCLUDE))' $(PKGFILES)

# The whole suite against a copy compiled and linked by clang++.
test-clang: setup
	@EXTRA_PKGS=clang sh tools/setup.sh
	@sh tools/variant.sh clang $(BUILD)/clang '$(FILTER)' '' $(PKGFILES)

# Every source compiled with -Wall -Wextra -pedantic by g++ (both kernel builds) and clang++;
# fails on any warning.
warnings: setup
	@EXTRA_PKGS=clang sh tools/setup.sh
	@sh tools/compile_check.sh g++
	@sh tools/compile_check.sh g++ -DQX_PLAIN_KERNELS
	@sh tools/compile_check.sh clang++

# The core compiled (not linked) for other processors against R's headers: 64-bit ARM with
# Debian's cross compiler, and x86-64 without AVX.
cross: setup
	@EXTRA_PKGS=g++-aarch64-linux-gnu sh tools/setup.sh
	@sh tools/compile_check.sh aarch64-linux-gnu-g++
	@sh tools/compile_check.sh g++ -march=x86-64 -mno-avx

demo: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/demo.R

# README.md knitted from README.Rmd (figures into man/figures/), and the check that knitting
# it again gives the same lines, timings masked (skipped, with a message, on other builds).
readme: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/readme.R knit

readme-check: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/readme.R check

# The reference site by pkgdown into docs/ (not committed), from the installed package, offline: the
# README as home, the help topics grouped as _pkgdown.yml says, the vignettes as articles.
site: install
	@rm -rf docs
	R_LIBS=$(LIB) $(RSCRIPT) -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", install = FALSE, devel = FALSE, new_process = FALSE, preview = FALSE)'

# Every page of docs/ loaded in headless Chromium: no console error, every image loaded, every
# internal link resolved; screenshots of three pages into $(BUILD)/site-check.
site-check: site
	@EXTRA_PKGS="chromium nodejs" sh tools/setup.sh
	@mkdir -p $(BUILD)/site-check
	node tools/site_check.js docs $(BUILD)/site-check

# R CMD build (the vignettes built) and R CMD check --as-cran on the tarball, then the README.
check: setup
	@rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build $(CURDIR) && \
	  _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual quillex_*.tar.gz
	@grep -h -A8 "checking re-building of vignette outputs\|checking running R code from vignettes" \
	  $(BUILD)/check/quillex.Rcheck/00check.log || true
	@$(MAKE) --no-print-directory readme-check

bench: install
	@EXTRA_PKGS="python3-torch r-cran-glmnet" sh tools/setup.sh
	R_LIBS=$(LIB) PEERS=$(PEERS) $(RSCRIPT) bench/run_all.R

# The test suite under valgrind's memcheck (heavy tests scaled down); fails on any memory error
# or block definitely or indirectly lost (R's own leaks suppressed by tools/valgrind.supp).
valgrind: install
	@EXTRA_PKGS=valgrind sh tools/setup.sh
	@sh tools/valgrind.sh $(LIB) $(BUILD)/valgrind.log '$(FILTER)'

# The test suite against a copy of the package built with AddressSanitizer and UBSan (Debian's
# gcc runtimes, preloaded into R); nothing is changed in src/Makevars.
sanitize: setup
	@sh tools/sanitize.sh $(BUILD)/sanitize '$(FILTER)' $(PKGFILES)

clean:
	rm -rf $(BUILD) $(LIB)
