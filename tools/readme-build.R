# The build a README is knitted on, as one HTML comment line: processor architecture, the
# class of kernels the core takes there (AVX2 with FMA or the 512-bit ones where the processor
# has AVX-512, which give the same numbers; or the plain ones), R's version and
# its BLAS (riskRegression's limits in the README move in their fifth digit with OpenBLAS).
# README.Rmd writes it at the end of README.md; tools/readme.R compares it before checking.
readme_build <- function() {
  flags <- if (file.exists("/proc/cpuinfo"))
    grep("^flags", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)[1] else ""
  simd <- R.version$arch == "x86_64" && !is.na(flags) &&
    all(vapply(c(" avx2( |$)", " fma( |$)"), grepl, TRUE, x = flags))
  path <- sessionInfo()$BLAS
  blas <- if (grepl("openblas", path)) "OpenBLAS" else if (grepl("/blas/", path)) "reference"
          else basename(path)
  sprintf("<!-- knitted on: %s %s, %s kernels, R %s.%s, BLAS %s -->", R.version$arch,
          R.version$os, if (simd) "AVX2+FMA or AVX-512" else "plain", R.version$major, R.version$minor,
          blas)
}
