# Build, test and demonstrate quillex from its checkout.
# The package is copied to $(BUILD) and installed into $(LIB), both inside the checkout by
# default, so several builds (other BUILD/LIB pairs) can run side by side.
R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= $(CURDIR)/.build
LIB     ?= $(CURDIR)/.lib
PEERS   ?= $(abspath ../shared/peers)
FILTER  ?=
PKGFILES = DESCRIPTION NAMESPACE R src inst man tests

.PHONY: setup install test demo check bench valgrind sanitize clean

setup:
	@sh tools/setup.sh

install: setup
	@rm -rf $(BUILD)/quillex && mkdir -p $(BUILD)/quillex $(LIB)
	@cp -R $(PKGFILES) $(BUILD)/quillex/
	@find $(BUILD)/quillex/src \( -name '*.o' -o -name '*.so' \) -delete
	@MAKEFLAGS=-j2 $(R) CMD INSTALL --no-docs --no-multiarch -l $(LIB) $(BUILD)/quillex >$(BUILD)/install.log 2>&1 \
	  || { cat $(BUILD)/install.log; exit 1; }
	@echo "installed quillex into $(LIB)"

test: install
	R_LIBS=$(LIB) QX_FILTER='$(FILTER)' $(RSCRIPT) tools/run_tests.R

demo: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/demo.R

check: setup
	@rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build --no-build-vignettes $(CURDIR) && \
	  _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual quillex_*.tar.gz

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
