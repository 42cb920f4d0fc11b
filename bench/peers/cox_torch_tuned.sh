#!/bin/sh
# cox_torch_tuned.sh - cox_torch.py as the benches' fair PyTorch peer: Debian's python3 (with
# python3-torch), serial OpenBLAS for its matrix products when libopenblas0-pthread is
# installed (through LD_LIBRARY_PATH for this process alone), and glibc malloc settings that
# keep freed buffers rather than fault them in again at every evaluation.
# Usage: sh cox_torch_tuned.sh DATA.csv [cox_torch.py options]
here=$(dirname "$0")
python=${PYTHON:-/usr/bin/python3}
openblas=$(dpkg -L libopenblas0-pthread 2>/dev/null | grep '/libblas\.so\.3$' | xargs -r dirname)
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967296
export GLIBC_TUNABLES
blas=system
if [ -n "$openblas" ]; then
  LD_LIBRARY_PATH=$openblas${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  export LD_LIBRARY_PATH
  blas=openblas
fi
exec "$python" "$here/cox_torch.py" "$@" --label "variant=tuned blas=$blas"
